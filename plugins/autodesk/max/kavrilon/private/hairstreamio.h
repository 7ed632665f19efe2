#pragma once
// Checked reads and raw writes of the native hair file's blocks.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon::Stream {

// Bytes from the read position to the end; 0 when the stream cannot tell.
int64_t BytesLeft(std::istream& stream);
// Any one non-blank character.
bool ReadSeparator(std::istream& stream);
// Six significant digits, the stream's default.
void WriteFloat(std::ostream& stream, float value);
// One number as WriteFloat writes it, non-finite values included.
bool ReadFloat(std::istream& stream, float& out);

inline bool ReadRaw(std::istream& stream, void* out, size_t bytes)
{
    stream.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes));
    return static_cast<size_t>(stream.gcount()) == bytes && !stream.bad();
}

inline void WriteRaw(std::ostream& stream, const void* bytes, size_t count)
{
    stream.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon::Stream
