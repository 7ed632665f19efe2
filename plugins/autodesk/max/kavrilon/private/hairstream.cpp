// The native hair file: a text header and counts line, then per-strand blocks, channel blocks and the
// vertices, binary or text. The file is outside input: every read is checked, every count is bounded
// by the bytes the stream still holds before anything is allocated, and a load that fails anywhere
// leaves the container as it was.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include "nativetools/atomicfile.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairstreamio.h"
#include "platform/max/values/matrix3.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace Stream {

int64_t BytesLeft(std::istream& stream)
{
    const std::istream::pos_type here = stream.tellg();
    if (here == std::istream::pos_type(-1))
        return 0;
    stream.seekg(0, std::ios::end);
    const std::istream::pos_type end = stream.tellg();
    stream.seekg(here);
    return end == std::istream::pos_type(-1) ? 0 : static_cast<int64_t>(end - here);
}

bool ReadSeparator(std::istream& stream)
{
    char c = 0;
    return static_cast<bool>(stream >> c);
}

void WriteFloat(std::ostream& stream, float value) { stream << value; }

bool ReadFloat(std::istream& stream, float& out)
{
    // The writer's non-finite values ("nan", "-nan", "inf") must read back, which operator>>
    // refuses; from_chars also ignores the process locale.
    char token[64];
    size_t length = 0;
    stream >> std::ws;
    for (int c = stream.peek(); c != std::char_traits<char>::eof(); c = stream.peek()) {
        const char ch = static_cast<char>(c);
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.')
            break;
        if (length == sizeof(token))
            break;
        token[length++] = ch;
        stream.get();
    }
    const char* first = token;
    if (length > 0 && *first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, token + length, out);
    if (length == 0 || error != std::errc() || end != token + length) {
        stream.setstate(std::ios::failbit);
        return false;
    }
    return true;
}

}  // namespace Stream

namespace {

using namespace Stream;

// The fewest bytes the blocks of one strand and one vertex take, per mode.
int64_t StrandRecordBytes(uint32_t flags)
{
    const bool text = (flags & StreamText) != 0;
    int64_t bytes = 0;
    if (flags & StreamTopology)
        bytes += text ? 5 : 8;  // "[a,b]"
    if (flags & StreamTransforms)
        bytes += text ? 26 : 48;  // "[" four "x,y,z " "]"
    if (flags & StreamSurfaceDependencies)
        bytes += text ? 9 : 16;
    if (flags & StreamGuideDependencies)
        bytes += text ? 13 : 24;
    if (flags & StreamRootTextureCoordinates)
        bytes += text ? 5 : 8;
    return bytes;
}

// A host matrix's rows are the X, Y, Z axes and the translation: the container's columns.
Matrix34 FromRows(const float rows[12])
{
    Matrix34 m;
    std::memcpy(static_cast<void*>(&m), rows, sizeof(float) * 12);
    return m;
}

void ShowInvalidFile(const std::wstring& path)
{
    const std::string text = "Not a valid Kavrilon file: " + Utf16ToUtf8(path);
    // A batch render has nobody to answer a box: quiet mode only logs.
    if (GetCOREInterface()->GetQuietMode())
        TAVRIN_LOG_ERROR("{}", text);
    else
        Tavrin::Plugins::ShowMessage(text);
}

}  // namespace

bool Hair::CountsFit(uint32_t flags, int64_t strands, int64_t vertices, int64_t strandChannels,
                     int64_t vertexChannels, int64_t bytesLeft)
{
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    if (strands < 0 || vertices < 0 || strandChannels < 0 || vertexChannels < 0 || strands > limit ||
        vertices > limit || strandChannels > limit || vertexChannels > limit)
        return false;
    if (strandChannels > 0 && strands > limit / strandChannels)
        return false;
    if (vertexChannels > 0 && vertices > limit / vertexChannels)
        return false;
    // Text files hold no names, so channels without elements cost no bytes; their descriptions still
    // cost memory, so their count is held to the file's size too.
    constexpr int64_t freeChannels = 256;
    if (strandChannels > bytesLeft + freeChannels || vertexChannels > bytesLeft + freeChannels)
        return false;
    const bool text = (flags & StreamText) != 0;
    // Every term is at most 31 bits times a small constant; the sum is compared one term at a time.
    const int64_t terms[] = {
        strands * StrandRecordBytes(flags),
        vertices * (text ? 7 : 12),  // "(x,y,z)"
        strandChannels * (text ? 0 : 32),
        vertexChannels * (text ? 0 : 32),
        strands * strandChannels * (text ? 2 : 4),  // "v,"
        vertices * vertexChannels * (text ? 2 : 4),
    };
    int64_t total = 0;
    for (int64_t term : terms) {
        if (term > bytesLeft - total)
            return false;
        total += term;
    }
    return true;
}

bool Hair::ReadFloats(std::istream& stream, uint32_t flags, size_t n, std::vector<float>& out)
{
    out.resize(n);
    if (n == 0)
        return true;
    if (flags & StreamText) {
        for (float& value : out)
            if (!ReadFloat(stream, value) || !ReadSeparator(stream))
                return false;
        return true;
    }
    return ReadRaw(stream, out.data(), n * sizeof(float));
}

// ---- writing ----

namespace {

// A stream's bytes straight into the temporary of a file being replaced, a buffer at a time: a
// large hair's file is never held whole in memory.
class AtomicFileBuffer : public std::streambuf {
public:
    explicit AtomicFileBuffer(AtomicFile& file) : file_(file), buffer_(size_t(1) << 20) { Reset(); }

protected:
    int_type overflow(int_type c) override
    {
        if (sync() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override
    {
        const size_t pending = static_cast<size_t>(pptr() - pbase());
        if (failed_ || (pending > 0 && !file_.Write(pbase(), pending))) {
            failed_ = true;
            return -1;
        }
        Reset();
        return 0;
    }

private:
    void Reset() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

    AtomicFile& file_;
    std::vector<char> buffer_;
    bool failed_ = false;
};

}  // namespace

bool Hair::SaveToFile(const std::wstring& path, uint32_t flags)
{
    AtomicFile file;
    // An export: a link at its name is replaced, never written through.
    if (!file.Open(ToFileSystemPath(path), false)) {
        TAVRIN_LOG_ERROR("Cannot write {}: {}", Utf16ToUtf8(path), file.Error().empty() ? "the path names no file" : file.Error());
        return false;
    }
    AtomicFileBuffer buffer(file);
    std::ostream stream(&buffer);
    // A failed save leaves the old file as it was: the temporary goes with the file.
    if (!SaveToStream(stream, flags) || buffer.pubsync() != 0 || !file.Commit()) {
        if (!file.Error().empty())
            TAVRIN_LOG_ERROR("Cannot write {}: {}", Utf16ToUtf8(path), file.Error());
        return false;
    }
    return true;
}

bool Hair::SaveToStream(std::ostream& stream, uint32_t& flags)
{
    stream.imbue(std::locale::classic());
    return WriteHeader(stream, flags) && WriteCounts(stream, flags) && WriteStrandData(stream, flags) &&
           WriteChannels(stream, flags) && WriteVertices(stream, flags) && stream.good();
}

bool Hair::WriteHeader(std::ostream& stream, uint32_t& flags)
{
    if (!stream.good())
        return false;
    if (!UsesStrandTopology())
        flags &= ~StreamTopology;
    if (!UsesPerStrandTransformations() || !strandToObjectTransforms_)
        flags &= ~StreamTransforms;
    if (!HasSurfaceDependency() || !surfaceDependencies_)
        flags &= ~StreamSurfaceDependencies;
    if (!HasGuideDependency() || !guideDepImpl_)
        flags &= ~StreamGuideDependencies;
    // Without topology the reader counts strands by the surface dependencies of a container that
    // keeps them from the start (guides), else by the points, or by the dependencies when the file
    // holds them. Where that would count other strands than the hair has, the dependencies are
    // written too, or the file would not load back as the hair saved.
    if (!(flags & StreamTopology) && HasSurfaceDependency() && surfaceDependencies_) {
        const int32_t points = GetGlobalStrandPointCount();
        const std::unique_ptr<HairBase> fresh = CreateNew();
        if ((points > 0 ? GetVertexCount() / points : 0) != GetStrandCount() || (fresh && fresh->HasSurfaceDependency()))
            flags |= StreamSurfaceDependencies;
    }
    stream.write("KVHF", 5);
    stream << ' ' << Version << ' ' << flags << '\n';
    return stream.good();
}

bool Hair::WriteCounts(std::ostream& stream, uint32_t)
{
    if (!stream.good())
        return false;
    stream << GetStrandCount() << ' ' << GetVertexCount() << ' ' << 0 << ' ' << 0 << ' ' << 1 << ' '
           << GetGlobalStrandPointCount() << ',';
    return stream.good();
}

bool Hair::WriteStrandData(std::ostream& stream, uint32_t flags)
{
    if (!stream.good())
        return false;
    const bool text = (flags & StreamText) != 0;
    const int32_t n = GetStrandCount();
    // The per-strand tables are read and written a block of strands at a time: a large hair's save
    // needs no second copy of them. Each block starts as the whole table's copy did, in case a
    // table cannot be read.
    const auto writeTable = [&](auto record, auto&& read, auto&& writeText) {
        using Record = decltype(record);
        static constexpr int32_t block = 1 << 16;
        if (text)
            stream << '\n';
        std::vector<Record> records(static_cast<size_t>(std::min(n, block)));
        for (int32_t first = 0; first < n; first += block) {
            const int32_t count = std::min(block, n - first);
            std::fill(records.begin(), records.end(), Record{});
            read(first, count, records.data());
            if (!text)
                WriteRaw(stream, records.data(), static_cast<size_t>(count) * sizeof(Record));
            else
                std::for_each(records.begin(), records.begin() + count, writeText);
        }
    };
    if (flags & StreamTopology)
        writeTable(
            StrandTopology{}, [this](int32_t first, int32_t count, StrandTopology* out) { GetStrandTopologies(first, count, out); },
            [&](const StrandTopology& t) { stream << '[' << t.firstVertexIndex << ',' << t.pointCount << ']'; });
    if (flags & StreamTransforms) {
        if (text)
            stream << '\n';
        for (int32_t s = 0; s < n; ++s) {
            Matrix3 m;
            GetStrandTransform(s, m);
            float rows[12];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c)
                    rows[r * 3 + c] = m[r][c];
            if (text) {
                stream << '[';
                for (int r = 0; r < 4; ++r) {
                    WriteFloat(stream, rows[r * 3]);
                    stream << ',';
                    WriteFloat(stream, rows[r * 3 + 1]);
                    stream << ',';
                    WriteFloat(stream, rows[r * 3 + 2]);
                    stream << ' ';
                }
                stream << ']';
            } else {
                WriteRaw(stream, rows, sizeof(rows));
            }
        }
    }
    if (flags & StreamSurfaceDependencies)
        writeTable(
            MeshSurfacePosition{},
            [this](int32_t first, int32_t count, MeshSurfacePosition* out) { GetSurfaceDependencies(first, count, out); },
            [&](const MeshSurfacePosition& p) {
                stream << '[' << p.faceIndex;
                for (int k = 0; k < 3; ++k) {
                    stream << ',';
                    WriteFloat(stream, p.barycentricCoordinate[k]);
                }
                stream << ']';
            });
    if (flags & StreamGuideDependencies)
        writeTable(
            GuideDependency{}, [this](int32_t first, int32_t count, GuideDependency* out) { GetGuideDependencies(first, count, out); },
            [&](const GuideDependency& d) {
                stream << '[' << d.guideIndex[0] << ',' << d.guideIndex[1] << ',' << d.guideIndex[2];
                for (float w : d.weight) {
                    stream << ',';
                    WriteFloat(stream, w);
                }
                stream << ']';
            });
    if (flags & StreamRootTextureCoordinates) {
        if (text)
            stream << '\n';
        for (int32_t s = 0; s < n; ++s) {
            Vector3 uv(0.0f);
            GetTextureCoordinates(0, s, 1, &uv, StrandDataType::PerStrand);
            const float pair[2] = {uv.x(), uv.y()};
            if (text) {
                stream << '[';
                WriteFloat(stream, pair[0]);
                stream << ',';
                WriteFloat(stream, pair[1]);
                stream << ']';
            } else {
                WriteRaw(stream, pair, sizeof(pair));
            }
        }
    }
    return stream.good();
}

bool Hair::WriteChannels(std::ostream&, uint32_t) { return true; }

bool Hair::WriteVertices(std::ostream& stream, uint32_t flags)
{
    if (!vertices_ || !stream.good())
        return false;
    // Converted a block at a time, so a large hair needs no second copy of its points.
    const int32_t count = GetVertexCount();
    constexpr int32_t block = 1 << 16;
    std::vector<Vector3> points(static_cast<size_t>(std::min(count, block)));
    for (int32_t first = 0; first < count; first += block) {
        const int32_t n = std::min(block, count - first);
        if (!GetVertices(first, n, points.data(), CoordinateSpace::Strand))
            return false;
        if (!(flags & StreamText)) {
            WriteRaw(stream, points.data(), static_cast<size_t>(n) * sizeof(Vector3));
            continue;
        }
        for (int32_t i = 0; i < n; ++i) {
            stream << '(';
            WriteFloat(stream, points[static_cast<size_t>(i)].x());
            stream << ',';
            WriteFloat(stream, points[static_cast<size_t>(i)].y());
            stream << ',';
            WriteFloat(stream, points[static_cast<size_t>(i)].z());
            stream << ')';
        }
    }
    if (flags & StreamText)
        stream << '\n';
    return stream.good();
}

// ---- reading ----

bool Hair::LoadFromFile(const std::wstring& path, uint32_t* outFlags)
{
    std::ifstream stream(ToFileSystemPath(path), std::ios::binary);
    if (!stream.is_open())
        return false;
    return LoadFromStream(stream, path, outFlags);
}

bool Hair::LoadFromStream(std::istream& stream, const std::wstring& path, uint32_t* outFlags)
{
    stream.imbue(std::locale::classic());
    std::unique_ptr<HairBase> created = CreateNew();
    Hair* loaded = dynamic_cast<Hair*>(created.get());
    if (loaded == nullptr)
        return false;
    uint32_t flags = 0;
    const bool ok = loaded->ReadHeader(stream, flags, path) && loaded->ReadCounts(stream, flags) &&
                    loaded->ReadStrandData(stream, flags) && loaded->ReadChannels(stream, flags) &&
                    loaded->ReadVertices(stream, flags);
    if (!ok)
        return false;
    // Without topology the strand count follows from the vertices; per-strand blocks of another
    // count would not line up with the strands.
    if (loaded->GetStrandCount() != loaded->load_.strands) {
        TAVRIN_LOG_ERROR("{} announces {} strands but its vertices make {}", Utf16ToUtf8(path), loaded->load_.strands,
                         loaded->GetStrandCount());
        return false;
    }
    // Strands of one point count are counted by the points: what is sized per strand (a guides
    // container's selection among it) follows that count.
    if (!loaded->UsesStrandTopology())
        loaded->SetStrandCount(loaded->GetStrandCount());
    // Strands rooted on strands take their frames from the file's points; points that give no frame
    // would fail every later use of the hair (a save included), so such a file is refused here.
    try {
        loaded->InvalidateStrandTransformsAndBoundingBox();
        loaded->UpdateStrandTransformationsIfNeeded();
    } catch (const std::exception& error) {
        TAVRIN_LOG_ERROR("The strand frames of {} cannot be computed: {}", Utf16ToUtf8(path), error.what());
        return false;
    }
    TakeOverLoaded(*loaded);
    if (outFlags)
        *outFlags = flags;
    return true;
}

void Hair::TakeOverLoaded(Hair& loaded)
{
    // The loaded blocks move over; the links to the scene stay this container's.
    const TriangleMeshAccessHandle mesh = GetDistributionMesh();
    const std::shared_ptr<Hair> guides = guides_;
    const std::shared_ptr<void> attachment = GetSharedAttachment();
    FreeChannels(AllChannels);
    ShallowCopy(loaded, AllChannels);
    HairBase::SetUsesStrandTopology(loaded.UsesStrandTopology());
    loaded.FreeChannels(AllChannels);
    SetDistributionMesh(mesh);
    guides_ = guides;
    SetSharedAttachment(attachment);
    if (UsesVertexStrandTable())
        ValidateVertexStrandIndices();
    InvalidateStrandTransformsAndBoundingBox();
}

bool Hair::ReadHeader(std::istream& stream, uint32_t& flags, const std::wstring& path)
{
    if (!stream.good())
        return false;
    char magic[5] = {};
    if (!ReadRaw(stream, magic, sizeof(magic)) || std::strncmp(magic, "KVHF", 5) != 0) {
        ShowInvalidFile(path);
        return false;
    }
    int64_t version = 0, value = 0;
    if (!(stream >> version >> value) || value < 0 || value > std::numeric_limits<uint32_t>::max())
        return false;
    flags = static_cast<uint32_t>(value);
    return true;
}

bool Hair::ReadCountsLine(std::istream& stream, uint32_t flags, LoadCounts& counts)
{
    int64_t frames = 0;
    if (!stream.good() || !(stream >> counts.strands >> counts.vertices >> counts.strandChannels >>
                            counts.vertexChannels >> frames >> counts.globalPointCount) ||
        !ReadSeparator(stream))
        return false;
    if (counts.globalPointCount < 0 || counts.globalPointCount > std::numeric_limits<int32_t>::max())
        return false;
    return CountsFit(flags, counts.strands, counts.vertices, counts.strandChannels, counts.vertexChannels,
                     BytesLeft(stream));
}

bool Hair::ReadCounts(std::istream& stream, uint32_t flags)
{
    LoadCounts counts;
    if (!ReadCountsLine(stream, flags, counts))
        return false;
    load_ = counts;
    FreeVertexData();
    SetVertexCount(static_cast<int32_t>(counts.vertices));
    SetGlobalStrandPointCount(static_cast<int32_t>(counts.globalPointCount));
    // The file's layout, whatever a fresh container starts with: guides start with a per-strand one,
    // which would count no strands in a file of one point count.
    SetUsesStrandTopology((flags & StreamTopology) != 0);
    if (flags & StreamTopology) {
        AllocateStrandData();
        SetStrandCount(static_cast<int32_t>(counts.strands));
    }
    return true;
}

bool Hair::ReadStrandData(std::istream& stream, uint32_t flags)
{
    if (!stream.good())
        return false;
    const bool text = (flags & StreamText) != 0;
    const int32_t n = static_cast<int32_t>(load_.strands);
    const size_t count = static_cast<size_t>(n);
    const int64_t vertexCount = load_.vertices;
    if (flags & StreamTopology) {
        std::vector<StrandTopology> records(count);
        for (StrandTopology& t : records) {
            if (text) {
                if (!ReadSeparator(stream) || !(stream >> t.firstVertexIndex) || !ReadSeparator(stream) ||
                    !(stream >> t.pointCount) || !ReadSeparator(stream))
                    return false;
            } else if (!ReadRaw(stream, &t, sizeof(t))) {
                return false;
            }
            // A strand must lie inside the vertices the file holds.
            if (t.firstVertexIndex < 0 || t.pointCount < 0 ||
                static_cast<int64_t>(t.firstVertexIndex) + t.pointCount > vertexCount)
                return false;
        }
        if (!SetStrandTopologies(0, n, records.data()))
            return false;
    }
    if (flags & StreamTransforms) {
        SetUsesPerStrandTransformations(true);
        if (!strandToObjectTransforms_)
            strandToObjectTransforms_ = std::make_shared<std::vector<Matrix34>>();
        strandToObjectTransforms_->resize(count, Matrix34::Identity());
        for (size_t s = 0; s < count; ++s) {
            float rows[12];
            if (text) {
                // Rows are separated by a blank, which the number reads skip.
                if (!ReadSeparator(stream))
                    return false;
                for (int k = 0; k < 12; ++k)
                    if (!ReadFloat(stream, rows[k]) || (k % 3 != 2 && !ReadSeparator(stream)))
                        return false;
                if (!ReadSeparator(stream))
                    return false;
            } else if (!ReadRaw(stream, rows, sizeof(rows))) {
                return false;
            }
            (*strandToObjectTransforms_)[s] = FromRows(rows);
        }
        if (UsesStrandTopology())
            SetUsesVertexStrandTable(true);
    }
    if (flags & StreamSurfaceDependencies) {
        SetUsesSurfaceDependency(true);
        AllocateStrandData();
        surfaceDependencies_->resize(count);
        for (MeshSurfacePosition& p : *surfaceDependencies_) {
            if (text) {
                if (!ReadSeparator(stream) || !(stream >> p.faceIndex))
                    return false;
                for (int k = 0; k < 3; ++k)
                    if (!ReadSeparator(stream) || !ReadFloat(stream, p.barycentricCoordinate[k]))
                        return false;
                if (!ReadSeparator(stream))
                    return false;
            } else if (!ReadRaw(stream, &p, sizeof(p))) {
                return false;
            }
        }
    }
    if (flags & StreamGuideDependencies) {
        SetUsesGuideDependency(true);
        AllocateStrandData();
        std::vector<GuideDependency> records(count);
        for (GuideDependency& d : records) {
            if (text) {
                if (!ReadSeparator(stream))
                    return false;
                for (int32_t& i : d.guideIndex)
                    if (!(stream >> i) || !ReadSeparator(stream))
                        return false;
                for (float& w : d.weight)
                    if (!ReadFloat(stream, w) || !ReadSeparator(stream))
                        return false;
            } else if (!ReadRaw(stream, &d, sizeof(d))) {
                return false;
            }
        }
        {
            std::lock_guard<std::mutex> lock(guideDependencyMutex_);
            ResizeGuideDependencies(n);
        }
        if (n > 0 && !SetGuideDependencies(0, n, records.data()))
            return false;
    }
    if (flags & StreamRootTextureCoordinates) {
        std::vector<float> discarded;
        for (size_t s = 0; s < count; ++s) {
            if (text) {
                float u = 0.0f, v = 0.0f;
                if (!ReadSeparator(stream) || !ReadFloat(stream, u) || !ReadSeparator(stream) || !ReadFloat(stream, v) ||
                    !ReadSeparator(stream))
                    return false;
            } else if (!ReadFloats(stream, flags, 2, discarded)) {
                return false;
            }
        }
    }
    return true;
}

bool Hair::ReadChannels(std::istream& stream, uint32_t flags)
{
    // A plain hair keeps no channels from the file; the blocks are skipped.
    std::vector<float> values;
    for (auto [channels, elements] : {std::pair{load_.strandChannels, load_.strands},
                                      std::pair{load_.vertexChannels, load_.vertices}}) {
        if (channels == 0)
            continue;
        if (!(flags & StreamText)) {
            std::vector<char> names(static_cast<size_t>(channels) * 32);
            if (!ReadRaw(stream, names.data(), names.size()))
                return false;
        }
        if (!ReadFloats(stream, flags, static_cast<size_t>(channels * elements), values))
            return false;
    }
    return true;
}

bool Hair::ReadVertices(std::istream& stream, uint32_t flags)
{
    if (!vertices_ || !stream.good())
        return false;
    const int32_t count = static_cast<int32_t>(load_.vertices);
    if (GetVertexCount() != count)
        return false;
    // Read in place, then brought into the stored space, as SetVertices does with strand points.
    std::vector<Vector3>& points = *vertices_;
    if (flags & StreamText) {
        for (Vector3& p : points) {
            if (!ReadSeparator(stream))
                return false;
            for (int k = 0; k < 3; ++k)
                if (!ReadFloat(stream, p[k]) || !ReadSeparator(stream))
                    return false;
        }
    } else if (count > 0 && !ReadRaw(stream, points.data(), points.size() * sizeof(Vector3))) {
        return false;
    }
    if (!ConvertVertices(0, count, points.data(), CoordinateSpace::Strand, GetCoordinateSpace()))
        return false;
    if (UsesVertexStrandTable() && !ValidateVertexStrandIndices())
        return false;
    return true;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
