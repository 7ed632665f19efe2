#pragma once
// Files kvmax reads whole (scene JSON, OBJ meshes, scripts): only regular files are read, since a
// FIFO or a device would block the run forever or never end.

#include <string>

namespace kvmax {

// The whole file in bytes. False when it is not a regular file (why says so) or cannot be opened
// or read (why empty).
bool ReadRegularFile(const std::string& path, std::string& bytes, std::string& why);

}  // namespace kvmax
