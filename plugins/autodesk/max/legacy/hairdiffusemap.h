#pragma once
// The diffuse map a hair node's material gives its strands. The host has no Standard material
// yet, so a texture map put straight into a node's material slot stands for a material whose
// only setting is that diffuse map; the renderers ask here and nowhere else.

class INode;
class Texmap;

// The node's diffuse map, or null (no node, no material, or a material without one).
Texmap* HairDiffuseMap(INode* node);
