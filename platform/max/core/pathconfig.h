#pragma once
// The host's directories by id, from its settings: everything lives under one home folder
// (default $XDG_CONFIG_HOME/kvmax, else ~/.config/kvmax) unless a directory is set on its own.

#include <string>

constexpr int APP_SCENE_DIR = 1;
// The help files, under the installation's root.
constexpr int APP_HELP_DIR = 4;
constexpr int APP_PLUGCFG_DIR = 9;
constexpr int APP_MAXROOT_DIR = 20;
constexpr int APP_TEMP_DIR = 15;

class IPathConfigMgr {
public:
    static IPathConfigMgr* GetPathConfigMgr();

    // Empty for an id the host does not know.
    const char* GetDir(int which);
    void SetDir(int which, const std::string& path);
    // Moves every directory not set on its own under home.
    void SetHome(const std::string& home);
    const std::string& Home() const { return home_; }

private:
    IPathConfigMgr();
    std::string home_;
    std::string dirs_[32];
    bool explicit_[32] = {};
};

namespace MaxSDK::Util {
// The language tag of the host's interface ("en-US" unless set).
const char* GetLanguagePackDirName();
void SetLanguagePackDirName(const char* language);
}  // namespace MaxSDK::Util
