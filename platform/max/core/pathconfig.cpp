/*
 * Maps directory ids to paths held by a single manager, and keeps the interface's language tag
 * beside it. The manager fills its table from the environment when first asked for. Paths set one
 * by one are marked, and a later change of home passes over them.
 */
#include "platform/max/core/pathconfig.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace {

std::string DefaultHome()
{
    // A variable that is set but empty counts as unset.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return (std::filesystem::path(xdg) / "kvmax").string();
    if (const char* home = std::getenv("HOME"); home && *home)
        return (std::filesystem::path(home) / ".config" / "kvmax").string();
    return "/tmp/kvmax";
}

std::string TempDir()
{
    for (const char* name : {"TEMP", "TMPDIR"})
        if (const char* value = std::getenv(name); value && *value)
            return value;
    return "/tmp";
}

// The folder holding the host library: the installation's root.
std::string InstallRoot()
{
    Dl_info info{};
    // The address of a function in this library lets dladdr name the file it was loaded from.
    if (dladdr(reinterpret_cast<void*>(&IPathConfigMgr::GetPathConfigMgr), &info) && info.dli_fname)
        return std::filesystem::absolute(info.dli_fname).parent_path().string();
    return std::filesystem::current_path().string();
}

std::string language = "en-US";

}  // namespace

IPathConfigMgr* IPathConfigMgr::GetPathConfigMgr()
{
    static IPathConfigMgr manager;
    return &manager;
}

IPathConfigMgr::IPathConfigMgr() { SetHome(DefaultHome()); }

const char* IPathConfigMgr::GetDir(int which)
{
    if (which < 0 || which >= 32)
        return "";
    // Points into the stored string, so it holds only until that directory changes.
    return dirs_[which].c_str();
}

void IPathConfigMgr::SetDir(int which, const std::string& path)
{
    if (which < 0 || which >= 32)
        return;
    dirs_[which] = path;
    // From here on SetHome leaves this id alone.
    explicit_[which] = true;
}

void IPathConfigMgr::SetHome(const std::string& home)
{
    home_ = home;
    const std::filesystem::path root(home);
    auto put = [&](int which, const std::string& path) {
        if (!explicit_[which])
            dirs_[which] = path;
    };
    put(APP_SCENE_DIR, (root / "scenes").string());
    put(APP_PLUGCFG_DIR, (root / "plugcfg").string());
    // The temporary, root and help directories don't depend on home.
    put(APP_TEMP_DIR, TempDir());
    put(APP_MAXROOT_DIR, InstallRoot());
    put(APP_HELP_DIR, (std::filesystem::path(InstallRoot()) / "help").string());
}

const char* MaxSDK::Util::GetLanguagePackDirName() { return language.c_str(); }
void MaxSDK::Util::SetLanguagePackDirName(const char* tag) { language = tag ? tag : ""; }
