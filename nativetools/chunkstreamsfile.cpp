/*
 * Lets the chunk streams run over standard streams and files. Two adapters translate iostream
 * state and offsets into 32-bit positions, and the input one measures the total length once, on
 * construction. Two file classes hold a file stream and forward to such an adapter, adding a check
 * that the file is open.
 */
#include "nativetools/chunkstreamsfile.h"

#include <climits>
#include <istream>
#include <ostream>

namespace Tavrin {

StdOutputByteStream::StdOutputByteStream(std::ostream& stream) : stream_(&stream) {}

bool StdOutputByteStream::IsGood() const { return good_ && stream_->good(); }

uint32_t StdOutputByteStream::Tell()
{
    const std::streamoff position = stream_->tellp();
    // Sticks, even if the std::ostream itself is still good: the 0 returned here is no real
    // position to build on.
    if (position < 0 || position > static_cast<std::streamoff>(UINT32_MAX)) {
        good_ = false;
        return 0;
    }
    return static_cast<uint32_t>(position);
}

void StdOutputByteStream::Seek(uint32_t position) { stream_->seekp(static_cast<std::streamoff>(position)); }

void StdOutputByteStream::Write(const void* bytes, uint32_t count)
{
    stream_->write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

StdInputByteStream::StdInputByteStream(std::istream& stream) : stream_(&stream)
{
    if (!stream_->good())
        return;
    // A stream that cannot tell its position is left alone, and length_ keeps its initial value.
    const std::streampos start = stream_->tellg();
    if (start < 0)
        return;
    stream_->seekg(0, std::ios::end);
    const std::streamoff end = stream_->tellg();
    // Cleared before seeking back, because seekg() does nothing while the stream is in a failed
    // state.
    stream_->clear();
    stream_->seekg(start);
    if (end >= 0 && stream_->good())
        length_ = end;
    else
        stream_->clear();
}

bool StdInputByteStream::IsGood() const { return stream_->good(); }

bool StdInputByteStream::IsEof() const { return stream_->eof(); }

int32_t StdInputByteStream::Tell()
{
    const std::streamoff position = stream_->tellg();
    if (position < 0 || position > static_cast<std::streamoff>(INT32_MAX))
        return -1;
    return static_cast<int32_t>(position);
}

void StdInputByteStream::Seek(uint32_t position)
{
    // A read past the end sets both eofbit and failbit, and the seek would have no effect until
    // they are cleared.
    stream_->clear();
    stream_->seekg(static_cast<std::streamoff>(position));
}

void StdInputByteStream::Read(void* buffer, uint32_t count)
{
    stream_->read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
}

int64_t StdInputByteStream::Length() const { return length_; }

FileOutputByteStream::FileOutputByteStream(const std::filesystem::path& path)
    : file_(path, std::ios::binary | std::ios::out | std::ios::trunc), stream_(file_)
{
}

bool FileOutputByteStream::IsGood() const { return file_.is_open() && stream_.IsGood(); }

uint32_t FileOutputByteStream::Tell() { return stream_.Tell(); }

void FileOutputByteStream::Seek(uint32_t position) { stream_.Seek(position); }

void FileOutputByteStream::Write(const void* bytes, uint32_t count) { stream_.Write(bytes, count); }

bool FileOutputByteStream::Close()
{
    if (!file_.is_open())
        return false;
    // Taken before closing to keep earlier failures. Closing flushes the buffer, so a last write
    // error may show only in fail() afterwards. A second call returns false.
    const bool good = stream_.IsGood();
    file_.close();
    return good && !file_.fail();
}

// file_ must be constructed before stream_, whose constructor already seeks in it to measure the
// length. If opening fails, that constructor returns early and IsGood() is false.
FileInputByteStream::FileInputByteStream(const std::filesystem::path& path)
    : file_(path, std::ios::binary | std::ios::in), stream_(file_)
{
}

bool FileInputByteStream::IsGood() const { return file_.is_open() && stream_.IsGood(); }

bool FileInputByteStream::IsEof() const { return stream_.IsEof(); }

int32_t FileInputByteStream::Tell() { return stream_.Tell(); }

void FileInputByteStream::Seek(uint32_t position) { stream_.Seek(position); }

void FileInputByteStream::Read(void* buffer, uint32_t count) { stream_.Read(buffer, count); }

int64_t FileInputByteStream::Length() const { return stream_.Length(); }

}  // namespace Tavrin
