#pragma once
// Byte streams for the chunk streams over standard streams and files.
//
//   FileOutputByteStream file(path);
//   auto stream = MakeChunkOutputStreamStl(file);
//   ... write chunks, let them close ...
//   bool saved = !stream->HasError() && file.Close();

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iosfwd>

#include "nativetools/chunkstreams.h"

namespace Tavrin {

// Over a standard stream (binary mode), which must outlive the adapter.
class StdOutputByteStream final : public IOutputByteStream {
public:
    explicit StdOutputByteStream(std::ostream& stream);
    bool IsGood() const override;
    uint32_t Tell() override;
    void Seek(uint32_t position) override;
    void Write(const void* bytes, uint32_t count) override;

private:
    std::ostream* stream_;
    bool good_ = true;  // also false once a position leaves the 32-bit range
};

class StdInputByteStream final : public IInputByteStream {
public:
    // The length is measured once here when the stream can seek.
    explicit StdInputByteStream(std::istream& stream);
    bool IsGood() const override;
    bool IsEof() const override;
    int32_t Tell() override;
    void Seek(uint32_t position) override;
    void Read(void* buffer, uint32_t count) override;
    int64_t Length() const override;

private:
    std::istream* stream_;
    int64_t length_ = -1;
};

// Over a file opened in binary mode (truncated); IsGood is false when it did not open.
class FileOutputByteStream final : public IOutputByteStream {
public:
    explicit FileOutputByteStream(const std::filesystem::path& path);
    bool IsGood() const override;
    uint32_t Tell() override;
    void Seek(uint32_t position) override;
    void Write(const void* bytes, uint32_t count) override;
    // Flushes and closes; false when anything written was lost.
    bool Close();

private:
    std::ofstream file_;
    StdOutputByteStream stream_;
};

class FileInputByteStream final : public IInputByteStream {
public:
    explicit FileInputByteStream(const std::filesystem::path& path);
    bool IsGood() const override;
    bool IsEof() const override;
    int32_t Tell() override;
    void Seek(uint32_t position) override;
    void Read(void* buffer, uint32_t count) override;
    int64_t Length() const override;

private:
    std::ifstream file_;
    StdInputByteStream stream_;
};

}  // namespace Tavrin
