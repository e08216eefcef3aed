// The hash of a file taken while another thread writes it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "platform/OutputFile.h"
#include "tests/support/TempDir.h"
#include "updater/FollowingHash.h"
#include "updater/Sha256.h"

namespace kestrel {
namespace {

using test::TempDir;

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::string DigestOf(const std::string& bytes) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.HexDigest();
}

// Writes bytes to file in pieces of uneven sizes, reporting each one as a downloader does.
void WriteInPieces(OutputFile& file, const std::string& bytes, FollowingHash& hash) {
    std::mt19937 random(7);
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t piece = std::min<size_t>(1 + random() % 100000, bytes.size() - done);
        ASSERT_TRUE(file.Write(bytes.data() + done, piece));
        hash.Written(piece);
        done += piece;
    }
}

class FollowingHashTest : public ::testing::Test {
  protected:
    OutputFile NewFile() {
        OutputFile file = OutputFile::CreateUnique(dir_.path(), "staged-");
        EXPECT_TRUE(file.isOpen());
        return file;
    }

    TempDir dir_;
};

TEST_F(FollowingHashTest, DigestOfAFileWrittenInPiecesFromAnotherThread) {
    // Finish() right after the last piece takes over from the thread; after Complete() and a
    // pause, the thread has usually finished by itself. Both give the same digest.
    const std::string bytes = RandomBytes(3 << 20, 1);
    for (const bool completeFirst : {false, true}) {
        SCOPED_TRACE(completeFirst ? "completed, then finished later" : "finished at once");
        OutputFile file = NewFile();
        FollowingHash hash(file);
        std::thread writer([&] { WriteInPieces(file, bytes, hash); });
        writer.join();
        if (completeFirst) {
            hash.Complete();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(hash.Finish(), DigestOf(bytes));
    }
}

TEST_F(FollowingHashTest, TheWriterMayCloseItsFileFirst) {
    const std::string bytes = RandomBytes(700000, 4);
    OutputFile file = NewFile();
    FollowingHash hash(file);
    WriteInPieces(file, bytes, hash);
    hash.Complete();
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(hash.Finish(), DigestOf(bytes));
}

TEST_F(FollowingHashTest, NothingWrittenIsTheDigestOfNoBytes) {
    OutputFile file = NewFile();
    FollowingHash hash(file);
    EXPECT_EQ(hash.Finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(FollowingHashTest, AFileShorterThanWrittenHasNoDigest) {
    // More bytes reported than the file holds: they can never be read back.
    const std::string bytes = RandomBytes(600000, 2);
    OutputFile file = NewFile();
    FollowingHash hash(file);
    WriteInPieces(file, bytes, hash);
    hash.Written(1000);
    EXPECT_EQ(hash.Finish(), "");
}

TEST_F(FollowingHashTest, AFileThatIsNotOpenHasNoDigest) {
    OutputFile missing = OutputFile::CreateUnique(dir_.File("missing/"), "staged-");
    ASSERT_FALSE(missing.isOpen());
    FollowingHash hash(missing);
    hash.Written(3);
    EXPECT_EQ(hash.Finish(), "");
}

TEST_F(FollowingHashTest, DroppedWithoutFinishWhileWritesGoOn) {
    // A cancelled download: the hash is dropped at once, with the thread possibly mid-file.
    const std::string bytes = RandomBytes(4 << 20, 3);
    OutputFile file = NewFile();
    auto hash = std::make_unique<FollowingHash>(file);
    WriteInPieces(file, bytes, *hash);
    hash.reset();
    SUCCEED();
}

}  // namespace
}  // namespace kestrel
