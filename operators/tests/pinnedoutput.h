/*
 * Builds a text record of an operator's result and checks it as a whole. A test calls Hair, or the
 * smaller Line, Floats, Ints and Points, in a fixed order; each appends to lines_, and Check at
 * the end compares the list with the stored one position by position. The comparison is made on
 * the text, so UlpDistance has no part in passing or failing: it only tells in the message how far
 * apart two lines are.
 */
#pragma once
// Operator results written out as text and compared line by line with a committed file under
// operators/tests/data/pinned/. Floats are printed with nine significant digits, which reads back to
// the same bits, so a match is a bit-for-bit match. With KAVRILON_REPIN set the file is rewritten
// instead (scripts/pin-operator-outputs), and the diff is reviewed before it is committed.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hair/ihair.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

class PinnedOutput {
public:
    // The text must not contain a line break: Check reads the file back by lines, so one entry
    // would return as two.
    void Line(const std::string& line) { lines_.push_back(line); }

    void Floats(const std::string& label, const float* values, size_t count)
    {
        std::string line = label;
        for (size_t i = 0; i < count; ++i)
            line += " " + Format(values[i]);
        lines_.push_back(line);
    }

    void Ints(const std::string& label, const int32_t* values, size_t count)
    {
        std::string line = label;
        for (size_t i = 0; i < count; ++i)
            line += " " + std::to_string(values[i]);
        lines_.push_back(line);
    }

    void Points(const std::string& label, const Tavrin::Geometry::Vector3* points, size_t count)
    {
        std::string line = label;
        for (size_t i = 0; i < count; ++i)
            line += " (" + Format(points[i].x()) + " " + Format(points[i].y()) + " " + Format(points[i].z()) + ")";
        lines_.push_back(line);
    }

    // Everything an operator may change: layout, ids, groups, points in object space, widths,
    // rotations, channels, texture coordinates and surface positions.
    void Hair(const std::string& label, const Tavrin::Kavrilon::IHair& hair)
    {
        using Tavrin::Kavrilon::IHair;
        const int32_t n = hair.GetStrandCount();
        const int32_t v = hair.GetVertexCount();
        Line(label + " strands " + std::to_string(n) + " vertices " + std::to_string(v));
        // An empty hair is recorded by its heading alone.
        if (n <= 0)
            return;
        std::vector<int32_t> counts(static_cast<size_t>(n)), firsts(static_cast<size_t>(n));
        hair.GetStrandPointCounts(0, n, counts.data());
        hair.GetStrandFirstVertexIndices(0, n, firsts.data());
        Ints("counts", counts.data(), counts.size());
        std::vector<int32_t> values(static_cast<size_t>(n));
        // The line is written only when the data exists and the getter succeeds, so ids that an
        // operator loses show up as a missing line. The optional data below follows the same rule.
        if (hair.HasStrandIds() && hair.GetStrandIds(0, n, values.data()))
            Ints("ids", values.data(), values.size());
        if (hair.HasStrandGroups() && hair.GetStrandGroups(0, n, values.data()))
            Ints("groups", values.data(), values.size());
        std::vector<float> floats(static_cast<size_t>(n));
        if (hair.HasStrandRotations() && hair.GetStrandRotations(0, n, floats.data()))
            Floats("rotations", floats.data(), floats.size());
        if (hair.HasSurfaceDependency()) {
            std::vector<Tavrin::Kavrilon::MeshSurfacePosition> positions(static_cast<size_t>(n));
            if (hair.GetSurfaceDependencies(0, n, positions.data()))
                for (int32_t s = 0; s < n; ++s)
                    Points("surface " + std::to_string(s) + " face " + std::to_string(positions[s].faceIndex),
                           &positions[s].barycentricCoordinate, 1);
        }
        // A negative count cast to size_t would ask for a huge vector, hence the clamp to 0.
        std::vector<Tavrin::Geometry::Vector3> points(static_cast<size_t>(std::max(v, 0)));
        if (v > 0)
            hair.GetVertices(0, v, points.data(), IHair::CoordinateSpace::Object);
        std::vector<float> widths(static_cast<size_t>(std::max(v, 0)));
        const bool hasWidths = v > 0 && hair.HasWidths() && hair.GetWidths(0, v, widths.data());
        for (int32_t s = 0; s < n; ++s) {
            // A strand whose range leaves the vertex array is skipped, since the pointers below
            // would run past the buffers: first 8 with count 4 in 10 vertices ends at 12. Its
            // missing line still shows in the comparison.
            if (firsts[s] < 0 || counts[s] <= 0 || firsts[s] + counts[s] > v)
                continue;
            Points("strand " + std::to_string(s), points.data() + firsts[s], static_cast<size_t>(counts[s]));
            if (hasWidths)
                Floats("widths " + std::to_string(s), widths.data() + firsts[s], static_cast<size_t>(counts[s]));
        }
        // Per-strand channels hold one value per strand and per-vertex ones one per vertex, so the
        // buffer is sized anew for each kind.
        for (IHair::StrandDataType type : {IHair::StrandDataType::PerStrand, IHair::StrandDataType::PerVertex}) {
            const bool perStrand = type == IHair::StrandDataType::PerStrand;
            const int32_t size = perStrand ? n : v;
            std::vector<float> data(static_cast<size_t>(std::max(size, 0)));
            for (int32_t c = 0; c < hair.GetStrandChannelCount(type); ++c)
                if (size > 0 && hair.GetStrandChannelData(type, c, 0, size, data.data()))
                    Floats(std::string(perStrand ? "strand" : "vertex") + " channel " + std::to_string(c), data.data(),
                           data.size());
        }
        for (int32_t c = 0; c < hair.GetTextureCoordinateChannelCount(); ++c) {
            // Unlike the channels above, each texture coordinate channel tells its own kind, which
            // sets the buffer size and is passed back to the getter.
            const IHair::StrandDataType type = hair.GetTextureCoordinateDataType(c);
            const int32_t size = type == IHair::StrandDataType::PerStrand ? n : v;
            std::vector<Tavrin::Geometry::Vector3> uvs(static_cast<size_t>(std::max(size, 0)));
            if (size > 0 && hair.GetTextureCoordinates(c, 0, size, uvs.data(), type))
                Points("uv " + std::to_string(c), uvs.data(), uvs.size());
        }
    }

    // Compares with operators/tests/data/pinned/<name>.txt, or rewrites it under KAVRILON_REPIN.
    void Check(const std::string& name) const
    {
        const std::string path = std::string(KAVRILON_SOURCE_DIR) + "/operators/tests/data/pinned/" + name + ".txt";
        // Only the presence of the variable counts, not its value. In this mode nothing is
        // compared.
        if (std::getenv("KAVRILON_REPIN") != nullptr) {
            // Binary mode keeps the line ends as a bare line feed on Windows too, so a file pinned
            // on one platform reads the same on another.
            std::ofstream out(path, std::ios::binary);
            for (const std::string& line : lines_)
                out << line << '\n';
            ASSERT_TRUE(out.good()) << "cannot write " << path;
            return;
        }
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in.good()) << "no pinned output " << path << " (scripts/pin-operator-outputs writes it)";
        std::vector<std::string> expected;
        for (std::string line; std::getline(in, line);)
            expected.push_back(line);
        // Not fatal, so the lines both sides have are still compared and show where the outputs
        // part.
        EXPECT_EQ(lines_.size(), expected.size()) << name << ": line count";
        // One inserted line shifts all that follow, so the report stops after five differing
        // lines.
        int32_t reported = 0;
        for (size_t i = 0; i < std::min(lines_.size(), expected.size()) && reported < 5; ++i)
            if (lines_[i] != expected[i]) {
                ADD_FAILURE() << name << " line " << i + 1 << " (largest difference " << UlpDistance(lines_[i], expected[i])
                              << " units in the last place)\n  now:    " << lines_[i].substr(0, 400)
                              << "\n  pinned: " << expected[i].substr(0, 400);
                ++reported;
            }
    }

    // The largest distance in float steps between the numbers of two lines of the same shape, -1 when
    // their shapes differ.
    static int64_t UlpDistance(const std::string& a, const std::string& b)
    {
        // Spaces and brackets both separate words, so "strand 0 (1 2 3)" gives five; the space
        // added to the line flushes the last one.
        auto numbers = [](const std::string& line) {
            std::vector<std::string> words;
            std::string word;
            for (char c : line + " ") {
                if (c == ' ' || c == '(' || c == ')') {
                    if (!word.empty())
                        words.push_back(word);
                    word.clear();
                } else {
                    word += c;
                }
            }
            return words;
        };
        const std::vector<std::string> x = numbers(a), y = numbers(b);
        if (x.size() != y.size())
            return -1;
        int64_t largest = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            // Equal words, matching labels among them, need no parsing. A label that differs and
            // is not a number fails the parse below and gives -1.
            if (x[i] == y[i])
                continue;
            char* endX = nullptr;
            char* endY = nullptr;
            const float u = std::strtof(x[i].c_str(), &endX), v = std::strtof(y[i].c_str(), &endY);
            if (*endX != 0 || *endY != 0)
                return -1;
            // Maps floats to integers that rise with the value, one per float step. The bits of
            // negative floats grow with their magnitude, so these are mirrored: the negative value
            // closest to zero gives -1, the positive one 1, and both zeros 0. Hence 0 and -0
            // differ as text, and fail, at a distance of 0. The 64-bit result keeps the later
            // subtraction from overflowing.
            auto ordered = [](float f) {
                int32_t bits = 0;
                std::memcpy(&bits, &f, sizeof(bits));
                return bits < 0 ? int64_t(INT32_MIN) - bits : int64_t(bits);
            };
            largest = std::max(largest, std::abs(ordered(u) - ordered(v)));
        }
        return largest;
    }

    static std::string Format(float value)
    {
        // Long results such as -1.17549435e-38 take 15 characters, well within the buffer.
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%.9g", static_cast<double>(value));
        return buffer;
    }

private:
    // Check does not clear the list, so each pinned file needs an object of its own.
    std::vector<std::string> lines_;
};

}  // namespace Tavrin::Plugins::Kavrilon::Testing
