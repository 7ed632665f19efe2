/*
 * Checks, byte for byte, how IPersistent objects are written to a chunk stream and rebuilt through
 * a process-wide registry that maps ids to factories. Small test classes play the different parts:
 * one carries a text through a round trip, one refuses chunks, one has an id without a factory.
 * The round trips write into a byte vector, then open a new input stream over that vector and load
 * from it. The fixture registers its factories once before its first test, and saving or creating
 * by id depends on that.
 */
#include "nativetools/persistent.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/assert.h"

using namespace Tavrin;

namespace {

using Bytes = std::vector<uint8_t>;

// Ids of this file; the registry is process-wide, so they stay clear of other tests.
constexpr uint32_t kLabelId = 0x7E570001;
constexpr uint32_t kStrictId = 0x7E570002;
constexpr uint32_t kUnregisteredId = 0x7E570003;
// Kept apart from the fixture's ids because the duplicate test must make the first registration of
// this id itself.
constexpr uint32_t kDuplicateId = 7;

// Keeps a text in chunk 1 and accepts other chunks.
class Label final : public IPersistent {
public:
    explicit Label(std::string text = {}) : text(std::move(text)) {}
    uint32_t GetPersistentId() const override { return kLabelId; }
    bool SaveContents(IChunkOutputStream& stream) const override
    {
        auto chunk = BeginChunk(stream, 1);
        // A chunk that could not be opened comes back empty, so the save reports failure instead
        // of writing through it.
        return chunk && chunk->Write(text.data(), static_cast<int32_t>(text.size()));
    }
    bool LoadChunk(IInputChunk& chunk) override
    {
        if (chunk.Id() == 1) {
            // The text takes the size of the chunk before the read, and a read that delivers fewer
            // bytes fails the load.
            text.resize(static_cast<size_t>(chunk.Size()));
            return chunk.Read(text.data(), chunk.Size()) == chunk.Size();
        }
        // Accepting unknown chunks keeps the load going, where Strict makes it fail.
        return true;
    }
    static std::shared_ptr<IPersistent> Make() { return std::make_shared<Label>(); }
    std::string text;
};

// Refuses every chunk but chunk 1.
class Strict final : public IPersistent {
public:
    uint32_t GetPersistentId() const override { return kStrictId; }
    bool SaveContents(IChunkOutputStream& stream) const override { return WriteValueChunk(stream, 1, 0u); }
    bool LoadChunk(IInputChunk& chunk) override { return chunk.Id() == 1; }
    static std::shared_ptr<IPersistent> Make() { return std::make_shared<Strict>(); }
};

// Its id is never registered, so Save has to refuse it even though SaveContents would succeed.
class Unregistered final : public IPersistent {
public:
    uint32_t GetPersistentId() const override { return kUnregisteredId; }
    bool SaveContents(IChunkOutputStream&) const override { return true; }
};

// A factory that delivers no object; Create has to pass the null on instead of loading into it.
std::shared_ptr<IPersistent> MakeNull() { return nullptr; }

class Persistent : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        IPersistent::Register(kLabelId, &Label::Make);
        IPersistent::Register(kStrictId, &Strict::Make);
    }
};

// The cast gives null for a null object as well as for another class, so a failed load shows up as
// the placeholder text and not as a crash.
std::string TextOf(const std::shared_ptr<IPersistent>& object)
{
    auto* label = dynamic_cast<Label*>(object.get());
    return label ? label->text : "<not a label>";
}

TEST_F(Persistent, SaveWritesIdChunkThenContents)
{
    Bytes bytes;
    auto stream = MakeMemoryChunkOutputStream(bytes);
    EXPECT_TRUE(Label("hi").Save(*stream, 0x20));
    // Each chunk is a two-byte id, a four-byte payload size and the payload, low byte first. The
    // outer size 18 is the id chunk, 6 + 4 bytes, plus the text chunk, 6 + 2 bytes. The id
    // 0x7E570001 therefore appears as 01 00 57 7E.
    const Bytes expected = {0x20, 0x00, 18, 0, 0, 0,                        // chunk 0x20
                            0x00, 0x00, 4, 0, 0, 0, 0x01, 0x00, 0x57, 0x7E,  // id chunk
                            0x01, 0x00, 2, 0, 0, 0, 'h', 'i'};
    EXPECT_EQ(bytes, expected);

    auto input = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    auto chunk = OpenNextChunk(*input);
    ASSERT_TRUE(chunk);
    auto object = IPersistent::Create(*input);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->GetPersistentId(), kLabelId);
    EXPECT_EQ(TextOf(object), "hi");
}

TEST_F(Persistent, CreateWithFactoryReadsDataWithoutIdChunk)
{
    Bytes bytes;
    auto stream = MakeMemoryChunkOutputStream(bytes);
    // SaveContents called directly leaves out both the enclosing chunk and the id chunk, so only
    // the given factory can tell Create which class to build.
    Label("plain").SaveContents(*stream);
    auto input = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    EXPECT_EQ(TextOf(IPersistent::Create(*input, &Label::Make)), "plain");

    auto again = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    EXPECT_FALSE(IPersistent::Create(*again, &MakeNull));
}

TEST_F(Persistent, DuplicateRegistrationKeepsTheFirstFactory)
{
    ASSERT_TRUE(IPersistent::Register(kDuplicateId, &Label::Make));
    // The assert manager is shared by the whole process, so the test compares with the count
    // before the call and not with a fixed number.
    const uint32_t failures = AssertManagerInstance()->GetFailureCount();
    EXPECT_FALSE(IPersistent::Register(kDuplicateId, &Strict::Make));
    EXPECT_EQ(AssertManagerInstance()->GetFailureCount(), failures + 1);
    const AssertFailure* failure = AssertManagerInstance()->GetLatestFailure();
    ASSERT_NE(failure, nullptr);
    ASSERT_TRUE(failure->expression);
    // This pins the exact source text of the asserted condition, spaces included; rewording the
    // condition means changing this string too.
    EXPECT_STREQ(failure->expression.get(), "Registry().count( persistentId ) == 0");
    EXPECT_EQ(IPersistent::GetFactory(kDuplicateId), &Label::Make);
    EXPECT_EQ(IPersistent::GetFactory(kUnregisteredId), nullptr);
}

TEST_F(Persistent, UnregisteredClassIsNotSaved)
{
    Bytes bytes;
    auto stream = MakeMemoryChunkOutputStream(bytes);
    const uint32_t failures = AssertManagerInstance()->GetFailureCount();
    EXPECT_FALSE(Unregistered().Save(*stream));
    EXPECT_EQ(AssertManagerInstance()->GetFailureCount(), failures + 1);
    // The refusal has to come before the first byte is written, or the stream would keep a
    // half-written object.
    EXPECT_TRUE(bytes.empty());
}

TEST_F(Persistent, CreateFailsCleanly)
{
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The id bytes pick the class: 01 is Label, 02 is Strict, 03 has no factory. Strict fails on
    // chunk 5 although that chunk is empty. The last case announces 0xFFFFFFF0 bytes of text with
    // nothing behind the header, and the load must fail without trying to make room for them.
    const Case cases[] = {
        {"no chunk", {}},
        {"first chunk not the id chunk", {3, 0, 4, 0, 0, 0, 0x01, 0x00, 0x57, 0x7E, 0, 0, 4, 0, 0, 0, 1, 0, 0x57, 0x7E}},
        {"short id chunk", {0, 0, 3, 0, 0, 0, 0x01, 0x00, 0x57}},
        {"unknown id", {0, 0, 4, 0, 0, 0, 0x03, 0x00, 0x57, 0x7E}},
        {"refused chunk", {0, 0, 4, 0, 0, 0, 0x02, 0x00, 0x57, 0x7E, 5, 0, 0, 0, 0, 0}},
        {"corrupt contents", {0, 0, 4, 0, 0, 0, 0x01, 0x00, 0x57, 0x7E, 1, 0, 0xF0, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        auto input = MakeMemoryChunkInputStream(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(IPersistent::Create(*input)) << c.name;
    }
    // A wrong first chunk is skipped, not left in place.
    auto input = MakeMemoryChunkInputStream(cases[1].bytes.data(), cases[1].bytes.size());
    EXPECT_FALSE(IPersistent::Create(*input));
    // The skipped chunk 3 takes 6 + 4 bytes, so the stream now stands at the chunk with id 0 that
    // follows it.
    EXPECT_EQ(input->PeekNextChunk(nullptr), 0);
}

TEST_F(Persistent, ArrayWithNullsRoundTrips)
{
    const std::vector<std::shared_ptr<IPersistent>> objects = {std::make_shared<Label>("a"), nullptr,
                                                               std::make_shared<Label>("bc")};
    Bytes bytes;
    {
        // The inner block destroys the chunk first and the stream after it, so the array is closed
        // before its bytes are examined.
        auto stream = MakeMemoryChunkOutputStream(bytes);
        auto chunk = BeginChunk(*stream, 9);
        EXPECT_TRUE(SavePersistentArray(*chunk, objects));
    }
    // Chunk 0 with the count, chunk 1, chunk 2 holding four zero bytes, chunk 1.
    const Bytes countChunk = {0, 0, 4, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_TRUE(std::equal(countChunk.begin(), countChunk.end(), bytes.begin() + 6));
    // Skips the header of chunk 9 (6), the count chunk (10), the header of the first element (6),
    // its id chunk (10) and its text chunk with one letter (6 + 1), which gives 39.
    const size_t nullAt = 6 + 10 + 6 + 10 + 7;
    const Bytes nullChunk = {2, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(nullChunk.begin(), nullChunk.end(), bytes.begin() + nullAt));
    // The null element is 10 bytes long, so the chunk of the third element starts right behind it,
    // at 49.
    EXPECT_EQ(bytes[nullAt + 10], 1);

    auto input = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    auto chunk = OpenNextChunk(*input);
    // The old entry proves that loading replaces the vector's contents instead of appending to
    // them.
    std::vector<std::shared_ptr<IPersistent>> loaded = {std::make_shared<Label>("old")};
    ASSERT_TRUE(LoadPersistentArray(*chunk, loaded));
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(TextOf(loaded[0]), "a");
    EXPECT_FALSE(loaded[1]);
    EXPECT_EQ(TextOf(loaded[2]), "bc");
}

TEST_F(Persistent, EmptyArrayLoadsAsEmptyVector)
{
    Bytes bytes;
    {
        auto stream = MakeMemoryChunkOutputStream(bytes);
        auto chunk = BeginChunk(*stream, 9);
        EXPECT_TRUE(SavePersistentArray(*chunk, {}));
    }
    auto input = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    auto chunk = OpenNextChunk(*input);
    std::vector<std::shared_ptr<IPersistent>> loaded = {nullptr, nullptr};
    EXPECT_TRUE(LoadPersistentArray(*chunk, loaded));
    EXPECT_TRUE(loaded.empty());
}

TEST_F(Persistent, BrokenArraysFail)
{
    // chunk 9 { count 2, chunk 1 { label "a" } } : the second element is missing.
    Bytes truncated;
    {
        auto stream = MakeMemoryChunkOutputStream(truncated);
        auto chunk = BeginChunk(*stream, 9);
        // Written to the stream while chunk 9 is still open, so the count becomes part of that
        // chunk.
        WriteValueChunk(*stream, 0, 2u);
        Label("a").Save(*stream, 1);
    }
    auto input = MakeMemoryChunkInputStream(truncated.data(), truncated.size());
    std::vector<std::shared_ptr<IPersistent>> loaded;
    EXPECT_FALSE(LoadPersistentArray(*OpenNextChunk(*input), loaded));
    ASSERT_EQ(loaded.size(), 2u);  // the full count, the unread element empty
    EXPECT_EQ(TextOf(loaded[0]), "a");
    EXPECT_FALSE(loaded[1]);

    // A count the chunk cannot hold is refused before anything is sized by it.
    const Bytes huge = {9, 0, 10, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    auto hugeInput = MakeMemoryChunkInputStream(huge.data(), huge.size());
    // One entry beforehand makes a refusal visible: the size stays 1, so the vector was not
    // resized for a count of 0xFFFFFFFF.
    loaded = {nullptr};
    EXPECT_FALSE(LoadPersistentArray(*OpenNextChunk(*hugeInput), loaded));
    EXPECT_EQ(loaded.size(), 1u);

    // The count chunk holds two bytes where a count takes four.
    const Bytes noCount = {9, 0, 8, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0};
    auto noCountInput = MakeMemoryChunkInputStream(noCount.data(), noCount.size());
    EXPECT_FALSE(LoadPersistentArray(*OpenNextChunk(*noCountInput), loaded));
}

}  // namespace
