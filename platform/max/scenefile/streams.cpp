/*
 * Writes and reads zero-terminated strings as chunk payload, and gives the stream and callback
 * interfaces their out-of-line destructors.
 */
#include <cstring>

#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"

ISave::~ISave() = default;
ILoad::~ILoad() = default;
PostLoadCallback::~PostLoadCallback() = default;

IOResult ISave::WriteCString(const char* text)
{
    ULONG written = 0;
    // The terminator is counted because the reader looks for it: "abc" takes 4 bytes, and null is
    // written like an empty string, as 1 byte.
    const ULONG length = static_cast<ULONG>(std::strlen(text ? text : "")) + 1;
    return Write(text ? text : "", length, &written);
}

IOResult ILoad::ReadCStringChunk(char** text)
{
    const uint64_t remaining = CurChunkRemaining();
    string_.assign(static_cast<size_t>(remaining), '\0');
    ULONG read = 0;
    if (remaining > 0 && Read(string_.data(), static_cast<ULONG>(remaining), &read) != IO_OK)
        return IO_ERROR;
    // The text ends at its terminator; a missing one is a corrupt chunk.
    const size_t end = string_.find('\0');
    if (end == std::string::npos)
        return IO_ERROR;
    // The caller's pointer leads into string_, so the text lasts only until the next call refills
    // it.
    string_.resize(end);
    *text = string_.data();
    return IO_OK;
}
