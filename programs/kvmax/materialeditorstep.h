#pragma once
// The scene's "materialEditor": a node's Standard material shown in the material editor at a time,
// its shader's rollout used as a user uses it, each use one undo step, and optionally a picture of
// the rollout afterwards.

#include <filesystem>
#include <iosfwd>
#include <string>

#include <jsoncpp/json/json.h>

#include "platform/win32/gdi.h"

namespace kvmax {

struct RolloutPicture {
    std::string file;  // empty: none asked for
    Win32::Image image;
};

// Throws SceneError naming the JSON path of what is wrong.
void RunMaterialEditor(const Json::Value& step, const std::filesystem::path& folder, std::ostream& out,
                       RolloutPicture& picture);

}  // namespace kvmax
