#pragma once
// Arbitrary bytes imported as a file through the File menu's importers (prompts off), for the import
// fuzz target and the test that replays its corpus. The first byte picks the importer: even the
// native hair file (".kvh"), odd the Alembic archive (".abc"); the rest is the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/object.h"

struct ImportFuzzOutcome {
    bool answered = false;  // what the importer answered
    int nodesMade = 0;
    // Success made exactly one node; failure none.
    bool Sound() const { return answered ? nodesMade == 1 : nodesMade == 0; }
};

inline ImportFuzzOutcome ImportFuzzBytes(Interface& core, const uint8_t* data, size_t size, const std::filesystem::path& folder)
{
    ImportFuzzOutcome outcome;
    if (size == 0)
        return outcome;
    const std::filesystem::path file = folder / ((data[0] & 1) != 0 ? "fuzz-input.abc" : "fuzz-input.kvh");
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    INode* root = core.GetRootNode();
    const int before = root->NumberOfChildren();
    outcome.answered = core.ImportFromFile(file.string().c_str(), TRUE) != 0;
    outcome.nodesMade = root->NumberOfChildren() - before;
    // What came in is evaluated, as the viewport would at once.
    for (int i = before; i < root->NumberOfChildren(); ++i) {
        if (INode* node = root->GetChildNode(i))
            node->EvalWorldState(0);
    }
    return outcome;
}
