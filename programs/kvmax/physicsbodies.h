#pragma once
// A scene node's "body" key: the node joins the host's physics as a "kinematic" body (it moves the
// body) or a "dynamic" one (the body moves it).

#include <string>

#include <jsoncpp/json/json.h>

class INode;

namespace kvmax {

// Throws SceneError naming path on a bad value, a node without an object, or a run without physics.
void MakeNodeBody(const Json::Value& body, INode* node, const std::string& path);

}  // namespace kvmax
