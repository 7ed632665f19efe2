/*
 * Emulates the registry with a map from case-folded path to key, behind one mutex that each public
 * call takes for its whole length. Calls turn a root constant or an open handle, plus an optional
 * subkey, into a full path and look that up. Calls that change keys or values then write the whole
 * store to the registry file, if one is set. Loading parses such a file completely before its keys
 * replace those in memory. The helpers do not lock and expect the caller to hold the mutex.
 */
#include "platform/win32/registry.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "nativetools/stringtools.h"

namespace Win32 {
namespace {

struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// The two maps use the same folded names and must change together: saving looks up the spelling of
// each value with at(), which throws if it is missing.
struct Key {
    std::wstring path;                    // "HKCU\\Software\\Maker" as first created
    std::map<std::wstring, std::wstring> names;  // folded value name -> name as set
    std::map<std::wstring, Value> values; // by folded name
};

struct RegistryStore {
    std::mutex mutex;
    std::map<std::wstring, Key> keys;     // by folded path
    // Handles refer to a path and not to a Key, so one key may be open under several handles, each
    // closed separately.
    std::map<uintptr_t, std::wstring> open;  // open handle -> folded path
    uintptr_t nextHandle = 0x1000;
    std::wstring file;
};

RegistryStore& GetRegistryStore()
{
    // Never destroyed: handles may be released by other statics at exit.
    static RegistryStore& store = *new RegistryStore;
    return store;
}

// Used for both key paths and value names. Only the lookup form is folded; the spelling to be
// written out is stored beside it.
std::wstring Fold(std::wstring_view text)
{
    std::wstring folded(text);
    for (wchar_t& c : folded)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return folded;
}

// Doubles as the test for a root: null means that the handle has to be looked up among the open
// ones.
const wchar_t* RootName(HKEY key)
{
    switch (reinterpret_cast<uintptr_t>(key)) {
    case 0x80000000:
        return L"HKEY_CLASSES_ROOT";
    case 0x80000001:
        return L"HKEY_CURRENT_USER";
    case 0x80000002:
        return L"HKEY_LOCAL_MACHINE";
    default:
        return nullptr;
    }
}

// The full path of key + subKey, or empty for an unknown handle. Store lock held.
std::wstring PathOf(RegistryStore& store, HKEY key, LPCWSTR subKey)
{
    std::wstring path;
    if (const wchar_t* root = RootName(key)) {
        path = root;
    } else {
        auto found = store.open.find(reinterpret_cast<uintptr_t>(key));
        if (found == store.open.end())
            return {};
        path = store.keys[found->second].path;
    }
    std::wstring_view rest = subKey ? subKey : L"";
    while (!rest.empty() && rest.front() == L'\\')
        rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == L'\\')
        rest.remove_suffix(1);
    if (!rest.empty())
        path += L"\\" + std::wstring(rest);
    return path;
}

Key* FindKey(RegistryStore& store, HKEY key)
{
    // Roots come into being on first use, so values can be set on them without creating them
    // first.
    if (RootName(key)) {
        Key& root = store.keys[Fold(RootName(key))];
        root.path = RootName(key);
        return &root;
    }
    auto found = store.open.find(reinterpret_cast<uintptr_t>(key));
    return found == store.open.end() ? nullptr : &store.keys[found->second];
}

HKEY OpenHandle(RegistryStore& store, const std::wstring& folded)
{
    // Counts up and is not reset by ClearRegistry, so a handle from before a clear cannot match a
    // later key.
    const uintptr_t handle = store.nextHandle++;
    store.open[handle] = folded;
    return reinterpret_cast<HKEY>(handle);
}

// One line per key ("[path]") and per value ("name=type:hex"), UTF-8.
void Save(RegistryStore& store)
{
    if (store.file.empty())
        return;
    std::ostringstream text;
    text << "KavrilonRegistry 1\n";
    for (const auto& [folded, key] : store.keys) {
        // A path without a backslash is a root. An empty one need not be written since it is made
        // again on demand, while an empty subkey is written because its existence is itself
        // information.
        if (key.values.empty() && folded.find(L'\\') == std::wstring::npos)
            continue;
        text << '[' << Tavrin::Utf16ToUtf8(key.path) << "]\n";
        // A REG_DWORD named Size with the bytes 01 00 00 00 becomes the line Size=4:01000000.
        for (const auto& [name, value] : key.values)
            text << Tavrin::Utf16ToUtf8(key.names.at(name)) << '=' << value.type << ':'
                 << Tavrin::ToHexString(value.data.data(), static_cast<uint32_t>(value.data.size())) << '\n';
    }
    const std::filesystem::path path(Tavrin::Utf16ToUtf8(store.file));
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // The text goes to a neighbouring file first and is then renamed over the real one, so the old
    // registry stays in place while the new one is being written. The inner block closes the
    // stream before the rename.
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text.str();
        if (!file)
            return;
    }
    std::filesystem::rename(temporary, path, error);
}

bool Load(RegistryStore& store, const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // Failing to open is fine only if nothing exists at the path; a file that exists but cannot be
    // read counts as a failure.
    if (!file)
        return !std::filesystem::exists(path);
    std::string line;
    if (!std::getline(file, line) || line != "KavrilonRegistry 1")
        return false;
    // Parsed into a local map, so a bad line further down leaves the store's keys untouched.
    std::map<std::wstring, Key> keys;
    Key* current = nullptr;
    while (std::getline(file, line)) {
        if (line.empty())
            continue;
        if (line.front() == '[') {
            // The shortest key line is a single character between brackets.
            if (line.back() != ']' || line.size() < 3)
                return false;
            const std::wstring keyPath = Tavrin::Utf8ToUtf16(line.substr(1, line.size() - 2));
            current = &keys[Fold(keyPath)];
            current->path = keyPath;
            continue;
        }
        // The colon is searched only after the equals sign, so a value name may contain one. In
        // Size=4:01000000 the equals sign is at 4 and the colon at 6, which leaves the type 4 and
        // four bytes of data.
        const size_t equals = line.find('=');
        const size_t colon = equals == std::string::npos ? std::string::npos : line.find(':', equals);
        int32_t type = 0;
        // A value line ahead of the first key line has no key to belong to and fails the load.
        if (!current || colon == std::string::npos ||
            !Tavrin::TryStringToInt(std::string_view(line).substr(equals + 1, colon - equals - 1), type) || type < 0)
            return false;
        const std::string hex = line.substr(colon + 1);
        // Two digits make a byte; the digits are checked here, before the conversion.
        if (hex.size() % 2)
            return false;
        for (char c : hex)
            if (Tavrin::GetHexDigitValue(c) < 0)
                return false;
        const std::string bytes = Tavrin::FromHexString(hex);
        const std::wstring name = Tavrin::Utf8ToUtf16(line.substr(0, equals));
        current->names[Fold(name)] = name;
        current->values[Fold(name)] = Value{static_cast<DWORD>(type), std::vector<BYTE>(bytes.begin(), bytes.end())};
    }
    store.keys = std::move(keys);
    return true;
}

}  // namespace

bool SetRegistryFile(const std::wstring& path)
{
    RegistryStore& store = GetRegistryStore();
    std::lock_guard lock(store.mutex);
    store.keys.clear();
    // Forgotten before loading and set again only on success, so later changes cannot overwrite a
    // file that was refused.
    store.file.clear();
    if (!Load(store, std::filesystem::path(Tavrin::Utf16ToUtf8(path)))) {
        store.keys.clear();
        return false;
    }
    store.file = path;
    return true;
}

void ClearRegistry()
{
    RegistryStore& store = GetRegistryStore();
    std::lock_guard lock(store.mutex);
    store.keys.clear();
    store.open.clear();
    // With the file name gone the file on disk keeps its contents, and later changes stay in
    // memory.
    store.file.clear();
}

}  // namespace Win32

using namespace Win32;

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, DWORD, void*, HKEY* result,
                        DWORD* disposition)
{
    RegistryStore& store = GetRegistryStore();
    std::lock_guard lock(store.mutex);
    const std::wstring path = PathOf(store, key, subKey);
    if (path.empty() || !result)
        return ERROR_INVALID_HANDLE;
    const std::wstring folded = Fold(path);
    // Has to be asked before the insertions below, since they create the key.
    const bool existed = store.keys.count(folded) != 0;
    // Every key on the way exists once a key below it does.
    for (size_t at = path.find(L'\\'); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        // For HKEY_CURRENT_USER\Software\Maker the loop visits HKEY_CURRENT_USER and then
        // HKEY_CURRENT_USER\Software; the full path itself follows after the loop.
        Key& parent = store.keys[Fold(path.substr(0, at))];
        if (parent.path.empty())
            parent.path = path.substr(0, at);
    }
    Key& created = store.keys[folded];
    // An empty path marks an entry just inserted. A key that was there keeps the spelling it was
    // first created with.
    if (created.path.empty())
        created.path = path;
    *result = OpenHandle(store, folded);
    if (disposition)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    if (!existed)
        Save(store);
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, DWORD, HKEY* result)
{
    RegistryStore& store = GetRegistryStore();
    std::lock_guard lock(store.mutex);
    const std::wstring path = PathOf(store, key, subKey);
    if (path.empty() || !result)
        return ERROR_INVALID_HANDLE;
    const std::wstring folded = Fold(path);
    // Also protects the next test: past this point a key that is not stored implies a root handle,
    // so the comparison there never meets a null name.
    if (!store.keys.count(folded) && !RootName(key))
        return ERROR_FILE_NOT_FOUND;
    // A root opens even while nothing is stored for it.
    if (!store.keys.count(folded) && path != RootName(key))
        return ERROR_FILE_NOT_FOUND;
    *result = OpenHandle(store, folded);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key)
{
    RegistryStore& store = GetRegistryStore();
    std::lock_guard lock(store.mutex);
    // Roots are not in the table of open handles, so closing one succeeds and changes nothing.
    if (RootName(key))
        return ERROR_SUCCESS;
    return store.open.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    RegistryStore& store = GetRegistryStore();
    std::lock_guard lock(store.mutex);
    Key* found = FindKey(store, key);
    if (!found)
        return ERROR_INVALID_HANDLE;
    // A null name means the key's unnamed value, stored under the empty name.
    auto value = found->values.find(Fold(name ? name : L""));
    if (value == found->values.end())
        return ERROR_FILE_NOT_FOUND;
    // Answered before the buffer is checked, so the caller learns the type even when the data does
    // not fit.
    if (type)
        *type = value->second.type;
    const DWORD needed = static_cast<DWORD>(value->second.data.size());
    if (data) {
        // On entry *size is the buffer's capacity. For 4 bytes of data and a capacity of 2,
        // nothing is copied and *size becomes 4.
        if (!size || *size < needed) {
            if (size)
                *size = needed;
            return ERROR_MORE_DATA;
        }
        std::copy(value->second.data.begin(), value->second.data.end(), data);
    }
    if (size)
        *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    RegistryStore& store = GetRegistryStore();
    std::lock_guard lock(store.mutex);
    Key* found = FindKey(store, key);
    if (!found)
        return ERROR_INVALID_HANDLE;
    // Null data is accepted with size 0 and stores an empty value.
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    const std::wstring valueName = name ? name : L"";
    // The latest spelling wins: setting Size and then SIZE leaves one value, saved as SIZE.
    found->names[Fold(valueName)] = valueName;
    found->values[Fold(valueName)] = Value{type, std::vector<BYTE>(data, data + size)};
    Save(store);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name)
{
    RegistryStore& store = GetRegistryStore();
    std::lock_guard lock(store.mutex);
    Key* found = FindKey(store, key);
    if (!found)
        return ERROR_INVALID_HANDLE;
    const std::wstring folded = Fold(name ? name : L"");
    if (!found->values.erase(folded))
        return ERROR_FILE_NOT_FOUND;
    // Keeps the spelling map in step with the values.
    found->names.erase(folded);
    Save(store);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    RegistryStore& store = GetRegistryStore();
    std::lock_guard lock(store.mutex);
    const std::wstring path = PathOf(store, key, subKey);
    if (path.empty())
        return ERROR_INVALID_HANDLE;
    const std::wstring folded = Fold(path);
    if (!store.keys.count(folded))
        return ERROR_FILE_NOT_FOUND;
    // The trailing backslash limits the match to real subkeys: without it software\makerplus would
    // block the deletion of software\maker.
    const std::wstring prefix = folded + L"\\";
    for (const auto& [other, unused] : store.keys)
        if (other.compare(0, prefix.size(), prefix) == 0)
            return ERROR_INVALID_PARAMETER;  // has subkeys
    store.keys.erase(folded);
    Save(store);
    return ERROR_SUCCESS;
}
