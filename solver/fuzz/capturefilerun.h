#pragma once
// Arbitrary bytes read as a capture file. A file is refused or read whole: what reads has meshes
// that fit their faces, mesh indices inside the mesh table, and writes and reads back the same.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "nativetools/log.h"
#include "solver/StateCapture.h"

namespace Tavrin::Zelk::Fuzz {

// False when a capture read from the bytes breaks one of the reader's promises.
inline bool RunCaptureFile(const uint8_t* data, size_t size)
{
    Log::Logger quiet(Log::None);
    Log::SetLogger(&quiet);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kv_capturefile_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path input = folder / "input.h5", again = folder / "again.h5";
    std::ofstream(input, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    bool sound = true;
    if (const std::unique_ptr<StateCapture> capture = StateCapture::CreateFromFile(input.wstring())) {
        for (const StateCapture::PolygonMeshDescription& mesh : capture->meshes)
            sound = sound && IsWellFormed(mesh);
        for (const Zelk_ParticleDescription& particle : capture->particles) {
            const int64_t index = static_cast<int64_t>(reinterpret_cast<intptr_t>(particle.polygonMesh));
            if (capture->copyMeshData)
                sound = sound && index >= -1 && index < static_cast<int64_t>(capture->meshes.size());
            else
                sound = sound && particle.polygonMesh == nullptr;
        }
        sound = sound && capture->WriteToFile(again.wstring());
        const std::unique_ptr<StateCapture> reread = StateCapture::CreateFromFile(again.wstring());
        sound = sound && reread && reread->particles.size() == capture->particles.size() &&
                reread->constraints.size() == capture->constraints.size() &&
                reread->meshes.size() == capture->meshes.size() && reread->copyMeshData == capture->copyMeshData;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    Log::SetLogger(nullptr);
    return sound;
}

}  // namespace Tavrin::Zelk::Fuzz
