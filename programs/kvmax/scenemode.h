#pragma once
// Scene mode: a JSON scene (nodes with transforms, base objects, modifier stacks by class name with
// parameters by their block names, times to evaluate, outputs) built in the host, evaluated, saved
// as a scene file, read back and evaluated again, and written as OBJ meshes.
//
// {
//   "nodes": [{"name": "Ball", "parent": "Root", "position": [0, 0, 10], "rotation": [0, 0, 0, 1],
//              "scale": [1, 1, 1], "object": {"class": "Sphere", "parameters": {"radius": 20}},
//              "modifiers": [{"class": "Offset", "parameters": {"amount": {"keys": [[0, 0], [4800, 5]]}}}]}],
//   "times": [0, 2400],
//   "outputs": {"scene": "ball.kvscene", "obj": "ball.obj", "png": "ball.png"}
// }
// "script" (MAXScript lines, or a ".ms" file beside the scene) runs once the nodes are built,
// before the times are evaluated; "edit": {"node", "modifier"} opens that modifier (by name or class
// name) in the modify panel while the scene evaluates and draws.
// An object is {"class": ...} or {"obj": "mesh.obj"}; modifiers are listed bottom first. Times are
// ticks (4800 a second). With several times, each OBJ file name gets "_<time>" before its extension.
// "png" may also give the picture's size and camera (pictures.h).

#include <iosfwd>
#include <string>

namespace kvmax {

// 0 when every output was written; 1 with one line on err naming the JSON path of what is wrong
// (after what the plug-in reported, when a node's evaluation failed); 2 for a class this build
// does not make.
// Outputs are written inside outputFolder, or the scene file's folder when it is empty.
int RunSceneFile(const std::string& path, std::ostream& out, std::ostream& err, const std::string& outputFolder = {});

}  // namespace kvmax
