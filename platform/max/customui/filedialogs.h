#pragma once
// The filter list of the host's file dialogs (Interface::DoMaxOpenDialog, DoMaxSaveAsDialog):
// descriptions and patterns appended in pairs.

#include <string>
#include <vector>

#include "platform/max/values/strings.h"

class FilterList {
public:
    // Description first, then its pattern ("Alembic Files (*.abc)", "*.abc").
    void Append(const MCHAR* text);
    int Count() const { return static_cast<int>(texts_.size()); }
    const MCHAR* operator[](int i) const { return texts_[static_cast<size_t>(i)].c_str(); }
    // The Win32 form: each text zero-terminated, an empty text at the end.
    std::wstring Joined() const;

private:
    std::vector<std::string> texts_;
};
