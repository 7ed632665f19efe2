#pragma once
// Writing a scene file: nested chunks, each an id and its bytes. A chunk holds either bytes or
// chunks, never both.

#include "platform/max/scenefile/ioresult.h"
#include "platform/max/values/maxtypes.h"

class ISave {
public:
    virtual ~ISave();

    virtual void BeginChunk(USHORT id) = 0;
    virtual void EndChunk() = 0;
    virtual int CurChunkDepth() = 0;
    // IO_ERROR when the bytes cannot be written; written says how many were.
    virtual IOResult Write(const void* buffer, ULONG bytes, ULONG* written) = 0;

    // A string as its UTF-8 bytes and a terminating zero.
    IOResult WriteCString(const char* text);
    IOResult WriteWString(const char* text) { return WriteCString(text); }
};
