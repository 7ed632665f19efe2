#pragma once
// Reading a scene file: chunks are opened one level at a time; reads never pass the end of the
// open chunk. Post-load callbacks run once the whole file has been read.

#include <cstdint>
#include <string>

#include "platform/max/scenefile/ioresult.h"
#include "platform/max/values/maxtypes.h"

class ILoad;

class PostLoadCallback {
public:
    virtual ~PostLoadCallback();
    virtual void proc(ILoad* load) = 0;
    // Lower priorities run first; the host's default is 5.
    virtual int Priority() { return 5; }
};

class ILoad {
public:
    virtual ~ILoad();

    // IO_OK with the next chunk open, IO_END when the enclosing chunk has no more, IO_ERROR on a
    // malformed header.
    virtual IOResult OpenChunk() = 0;
    virtual IOResult CloseChunk() = 0;
    virtual USHORT CurChunkID() = 0;
    virtual uint64_t CurChunkLength() = 0;
    virtual int CurChunkDepth() = 0;
    // The id of the next chunk at this level without opening it; 0 when there is none.
    virtual USHORT PeekNextChunkID() = 0;
    // IO_ERROR when fewer bytes than asked remain in the open chunk (read says how many were read).
    virtual IOResult Read(void* buffer, ULONG bytes, ULONG* read) = 0;
    // Bytes of the open chunk not yet read, so readers can refuse a count before allocating on it.
    virtual uint64_t CurChunkRemaining() = 0;
    // Bytes after the open chunk up to the end of its enclosing one: what chunks that follow it can
    // still hold, so a count of chunks to come can be refused before anything is sized on it.
    virtual uint64_t EnclosingChunkRemaining() = 0;
    virtual void RegisterPostLoadCallback(PostLoadCallback* callback) = 0;

    // A zero-terminated string inside the open chunk.
    IOResult ReadCStringChunk(char** text);
    IOResult ReadWStringChunk(char** text) { return ReadCStringChunk(text); }

private:
    std::string string_;
};
