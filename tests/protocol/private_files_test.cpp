/*
 * Exercises private_files against a throwaway data home: each test points XDG_DATA_HOME and HOME
 * into a fresh temporary tree, calls the library's read, write, create and pairing functions, and
 * then inspects the folder with plain filesystem calls. The checks cover how the data folder is
 * resolved and owner-only modes on the folder and its files. They also cover refusal of names that
 * leave the folder and errors for paths that cannot be read or written. A failed or losing write
 * must leave neither altered contents nor stray temporary files. The fallback test changes the
 * environment between calls and gets different answers, so dataDirectory reads it each time it is
 * called.
 */
#include "protocol/private_files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zephlora {
namespace {

namespace fs = std::filesystem;

// Points XDG_DATA_HOME (and HOME) at a fresh temporary folder for each test, so that the user's
// real files are never touched, and restores the environment afterwards.
class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved first so TearDown can restore the exact prior state, including a variable that was
        // unset.
        saved_ = {saveVariable("XDG_DATA_HOME"), saveVariable("HOME")};
        std::string pattern = (fs::temp_directory_path() / "zephlora-private-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the buffer in place, so pattern then names the
        // created directory; a null return stops the test before the environment is changed.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        dataHome_ = root_ / "data" / "home";  // missing parents are created on write
        ::setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
    }

    void TearDown() override {
        restoreVariable("XDG_DATA_HOME", saved_[0]);
        restoreVariable("HOME", saved_[1]);
        std::error_code ec;
        // The error_code overload keeps a cleanup failure from throwing out of TearDown.
        fs::remove_all(root_, ec);
    }

    // The folder the library is expected to use under the data home; tests use it to inspect what
    // was written.
    fs::path folder() const { return dataHome_ / "ZEPHLYN"; }

    static std::optional<std::string> saveVariable(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restoreVariable(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits, so a directory with mode 0700 compares equal to 0700u. If stat fails, the
    // failure is recorded and the zeroed struct yields 0.
    static unsigned modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    static std::string contentOf(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void put(const fs::path& path, std::string_view bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Sorted so ElementsAre can match a fixed list; used to prove that no temporary or extra file
    // was left beside the real one.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::array<std::optional<std::string>, 2> saved_;
    fs::path root_;
    fs::path dataHome_;
};

TEST_F(PrivateFilesTest, DataDirectoryFollowsXdgDataHome) {
    EXPECT_EQ(private_files::dataDirectory(), folder());
}

// An empty or relative XDG_DATA_HOME is ignored just like an unset one, and the folder then lands
// under HOME/.local/share.
TEST_F(PrivateFilesTest, DataDirectoryFallsBackToHomeWithoutAnAbsoluteXdgDataHome) {
    const fs::path fallback = root_ / "home" / ".local" / "share" / "ZEPHLYN";
    for (const char* value : {"", "relative/data"}) {
        ::setenv("XDG_DATA_HOME", value, 1);
        EXPECT_EQ(private_files::dataDirectory(), fallback) << "XDG_DATA_HOME=" << value;
    }
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(private_files::dataDirectory(), fallback);
}

// With neither variable set, or with only a relative HOME, no data folder can be formed, and
// readPrivateFile fails too instead of reporting nothing stored.
TEST_F(PrivateFilesTest, NoUsableHomeIsAnError) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_THROW(private_files::dataDirectory(), std::system_error);
    EXPECT_THROW(private_files::readPrivateFile(private_files::kWindowsFile), std::system_error);
    ::setenv("HOME", "relative", 1);
    EXPECT_THROW(private_files::dataDirectory(), std::system_error);
}

TEST_F(PrivateFilesTest, MissingFileReadsAsNothingStored) {
    // Neither the folder nor the file exists yet.
    EXPECT_EQ(private_files::readPrivateFile(private_files::kWindowsFile), std::nullopt);
    EXPECT_EQ(private_files::readPairingFile(private_files::kWindowsFile), std::nullopt);
    fs::create_directories(folder());
    EXPECT_EQ(private_files::readPrivateFile(private_files::kWindowsFile), std::nullopt);
}

TEST_F(PrivateFilesTest, WritesAnOwnerOnlyFileInAnOwnerOnlyFolder) {
    private_files::writePrivateFile("test.json", "first");
    // The folder is checked as well because it is created by the write, here together with the
    // missing data/home parents.
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(folder() / "test.json"), 0600u);
    EXPECT_EQ(private_files::readPrivateFile("test.json"), "first");

    private_files::writePrivateFile("test.json", "second");
    EXPECT_EQ(private_files::readPrivateFile("test.json"), "second");
    EXPECT_EQ(modeOf(folder() / "test.json"), 0600u);
    // After the overwrite only the one name remains, so the replacement left no temporary file.
    EXPECT_THAT(folderEntries(), ::testing::ElementsAre("test.json"));
}

TEST_F(PrivateFilesTest, ReadAndWriteFailuresAreErrors) {
    // A folder where the file should be cannot be read, nor replaced.
    fs::create_directories(folder() / "windows.json");
    EXPECT_THROW(private_files::readPrivateFile(private_files::kWindowsFile), std::system_error);
    EXPECT_THROW(private_files::writePrivateFile(private_files::kWindowsFile, "x"),
                 std::system_error);

    // A file where the folder should be.
    fs::remove_all(folder());
    // put creates a regular file at the folder's own path.
    put(folder(), "not a folder");
    EXPECT_THROW(private_files::writePrivateFile(private_files::kWindowsFile, "x"),
                 std::system_error);
    // The failed write neither replaced nor removed the blocking file.
    EXPECT_EQ(contentOf(folder()), "not a folder");
}

TEST_F(PrivateFilesTest, NamesMustStayInsideTheFolder) {
    // An empty name, a parent reference, a path climbing out and a nested path are each refused
    // with invalid_argument.
    for (const char* name : {"", "..", "../escape.json", "a/b.json"}) {
        EXPECT_THROW(private_files::readPrivateFile(name), std::invalid_argument) << name;
        EXPECT_THROW(private_files::writePrivateFile(name, "x"), std::invalid_argument) << name;
    }
    // Confirms the escaping name was not written one level up, directly in the data home.
    EXPECT_FALSE(fs::exists(dataHome_ / "escape.json"));
}

TEST_F(PrivateFilesTest, CreateWritesOnlyWhenNothingIsThere) {
    EXPECT_TRUE(private_files::createPrivateFile("made.json", "first"));
    EXPECT_EQ(modeOf(folder() / "made.json"), 0600u);
    // The second create returns false and keeps the first contents.
    EXPECT_FALSE(private_files::createPrivateFile("made.json", "second"));
    EXPECT_EQ(private_files::readPrivateFile("made.json"), "first");
    // The losing attempt leaves no temporary file behind.
    EXPECT_THAT(folderEntries(), ::testing::ElementsAre("made.json"));
}

TEST_F(PrivateFilesTest, PairingFilesRoundTrip) {
    const ReceiverPairing pairing = ReceiverPairing::generate();
    private_files::writePairingFile(private_files::kWindowsFile, pairing);
    EXPECT_EQ(private_files::readPairingFile(private_files::kWindowsFile), pairing);
    // Decoding the raw file text shows that the stored form is the JSON that json::decodePairing
    // reads.
    EXPECT_EQ(json::decodePairing(contentOf(folder() / "windows.json")), pairing);
}

TEST_F(PrivateFilesTest, OwnPairingIsMadeOnceAndThenKept) {
    const ReceiverPairing made = private_files::loadOrCreateOwnPairing();
    EXPECT_EQ(made.secret.size(), 32u);
    EXPECT_EQ(modeOf(folder() / "receiver.json"), 0600u);
    EXPECT_EQ(private_files::readPairingFile(private_files::kReceiverFile), made);
    // A second call reads the stored file back instead of generating a new pairing.
    EXPECT_EQ(private_files::loadOrCreateOwnPairing(), made);
}

class DamagedReceiverFileTest : public PrivateFilesTest,
                                public ::testing::WithParamInterface<const char*> {};

// Each damaged receiver.json makes loadOrCreateOwnPairing throw rather than replace the file, and
// nothing new appears beside it.
TEST_P(DamagedReceiverFileTest, IsAnErrorAndIsLeftUntouched) {
    put(folder() / "receiver.json", GetParam());
    EXPECT_THROW(private_files::loadOrCreateOwnPairing(), JsonDecodeError);
    EXPECT_EQ(contentOf(folder() / "receiver.json"), GetParam());
    EXPECT_THAT(folderEntries(), ::testing::ElementsAre("receiver.json"));
}

// Cases: an empty file, unfinished JSON, an id with no secret, and an id that is not a UUID.
INSTANTIATE_TEST_SUITE_P(Contents, DamagedReceiverFileTest,
                         ::testing::Values("", "{",
                                           R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})",
                                           R"({"id":"x","secret":"AAEC"})"));

TEST_F(PrivateFilesTest, UnreadableReceiverFileIsAnErrorAndIsLeftInPlace) {
    fs::create_directories(folder() / "receiver.json");
    // A directory in place of the file is a read error, and it also stops creation.
    EXPECT_THROW(private_files::loadOrCreateOwnPairing(), std::system_error);
    EXPECT_TRUE(fs::is_directory(folder() / "receiver.json"));
}

TEST_F(PrivateFilesTest, FailedCreationGivesNoPairing) {
    // The folder is a link to nowhere: the file reads as missing, but nothing can be written.
    fs::create_directories(dataHome_);
    // A dangling symlink stands where the folder should be.
    fs::create_symlink(root_ / "nowhere", folder());
    EXPECT_THROW(private_files::loadOrCreateOwnPairing(), std::system_error);
    // The failed write did not follow the link to create its target.
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

}  // namespace
}  // namespace zephlora
