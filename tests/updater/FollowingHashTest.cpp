// The hash of a file taken while another thread writes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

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

// Writes bytes to fd in pieces of uneven sizes, reporting each one as a downloader does.
void WriteInPieces(int fd, const std::string& bytes, FollowingHash& hash) {
    std::mt19937 random(7);
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t piece = std::min<size_t>(1 + random() % 100000, bytes.size() - done);
        ASSERT_EQ(write(fd, bytes.data() + done, piece), static_cast<ssize_t>(piece));
        hash.Written(piece);
        done += piece;
    }
}

class FollowingHashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fd_ = open(dir_.File("staged").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
    }
    void CloseFile() {
        close(fd_);
        fd_ = -1;
    }

    TempDir dir_;
    int fd_ = -1;
};

TEST_F(FollowingHashTest, DigestOfAFileWrittenInPiecesFromAnotherThread) {
    // Finish() right after the last piece takes over from the thread; after Complete() and a
    // pause, the thread has usually finished by itself. Both give the same digest.
    const std::string bytes = RandomBytes(3 << 20, 1);
    for (const bool completeFirst : {false, true}) {
        SCOPED_TRACE(completeFirst ? "completed, then finished later" : "finished at once");
        ASSERT_EQ(ftruncate(fd_, 0), 0);
        ASSERT_EQ(lseek(fd_, 0, SEEK_SET), 0);
        FollowingHash hash(fd_);
        std::thread writer([&] { WriteInPieces(fd_, bytes, hash); });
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
    FollowingHash hash(fd_);
    WriteInPieces(fd_, bytes, hash);
    hash.Complete();
    CloseFile();
    EXPECT_EQ(hash.Finish(), DigestOf(bytes));
}

TEST_F(FollowingHashTest, NothingWrittenIsTheDigestOfNoBytes) {
    FollowingHash hash(fd_);
    EXPECT_EQ(hash.Finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(FollowingHashTest, AFileShorterThanWrittenHasNoDigest) {
    const std::string bytes = RandomBytes(600000, 2);
    FollowingHash hash(fd_);
    WriteInPieces(fd_, bytes, hash);
    ASSERT_EQ(ftruncate(fd_, 1000), 0);  // the bytes reported can no longer be read back
    EXPECT_EQ(hash.Finish(), "");
}

TEST_F(FollowingHashTest, ADescriptorThatCannotBeReadBackHasNoDigest) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    {
        FollowingHash hash(pipeEnds[1]);
        ASSERT_EQ(write(pipeEnds[1], "abc", 3), 3);
        hash.Written(3);
        EXPECT_EQ(hash.Finish(), "");
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST_F(FollowingHashTest, DroppedWithoutFinishWhileWritesGoOn) {
    // A cancelled download: the hash is dropped at once, with the thread possibly mid-file.
    const std::string bytes = RandomBytes(4 << 20, 3);
    auto hash = std::make_unique<FollowingHash>(fd_);
    WriteInPieces(fd_, bytes, *hash);
    hash.reset();
    SUCCEED();
}

}  // namespace
}  // namespace kestrel
