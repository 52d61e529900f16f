// Where the lock files and the office profile go when the session names no folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "DisplayLock.h"
#include "UserFolders.h"

namespace vistrello::testing {
namespace {

namespace fs = std::filesystem;

// Unsets the variables for one test and puts them back after it.
class WithoutVariables {
public:
    // Keeps the name pointers themselves, so pass string literals or strings that outlive the
    // object.
    WithoutVariables(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // The value is copied before the variable is unset, as getenv's pointer may not stay
            // valid. An empty optional records a variable that was not set, as distinct from one
            // set to nothing.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~WithoutVariables() {
        // Variables that were absent before are left alone here, so a test that sets one must
        // unset it itself.
        for (const auto& [name, value] : saved_)
            if (value) ::setenv(name, value->c_str(), 1);
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The fallback goes in the temporary folder the environment names: here one of the test's own.
class UserFoldersTest : public ::testing::Test {
protected:
    // Runs after the members below are built, so their initializers still see the original TMPDIR.
    void SetUp() override { ::setenv("TMPDIR", temporary.c_str(), 1); }
    void TearDown() override {
        // The folder goes first, while the path is at hand, and then the variable returns to its
        // earlier state, set or unset.
        fs::remove_all(temporary);
        if (savedTemporary)
            ::setenv("TMPDIR", savedTemporary->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    const std::optional<std::string> savedTemporary =
        std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    // mkdtemp overwrites the six X's in place, so it needs a writable string, and the folder it
    // makes is new for each test.
    const std::string temporary = [] {
        std::string pattern = (fs::temp_directory_path() / "vistrello-folders-XXXXXX").string();
        return std::string(::mkdtemp(pattern.data()));
    }();
    // Depends on the member above and must stay below it. It repeats the name the fallback is
    // expected to take, user id included.
    const std::string kFallback = temporary + "/vistrello-" + std::to_string(::getuid());
};

TEST_F(UserFoldersTest, WithNoFolderNamedTheLockIsInAPrivateFolderOfTheUsersOwn) {
    const WithoutVariables unset{"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
    const std::string path = displayLockPath();
    EXPECT_EQ(fs::path(path).parent_path(), kFallback);
    struct stat info {};
    // lstat does not follow links, so a link to a folder would fail the next check.
    ASSERT_EQ(::lstat(kFallback.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::getuid());
    // The mask drops the file type bits and keeps the permissions, which must admit the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    DisplayLock lock(path);
    lock.lock();  // a job can run
    lock.unlock();
}

TEST_F(UserFoldersTest, APlantedLinkInTheFallbacksPlaceIsRefused) {
    const WithoutVariables unset{"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
    const std::string elsewhere = kFallback + "-elsewhere";
    // The link's target is a real, usable folder, so the refusal can come from nothing but the
    // link.
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, kFallback);
    EXPECT_THROW(userCacheFolder(), Exception);
    // Removes the link and not what it points to; the target goes on the next line.
    fs::remove(kFallback);
    fs::remove_all(elsewhere);
}

TEST_F(UserFoldersTest, TheSessionsFoldersComeFirst) {
    const WithoutVariables unset{"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
    ::setenv("HOME", "/home/someone", 1);
    // With HOME alone set, the runtime folder falls back to the cache folder; once both XDG
    // variables are set, each has its own.
    EXPECT_EQ(userCacheFolder(), "/home/someone/.cache");
    EXPECT_EQ(userRuntimeFolder(), "/home/someone/.cache");
    ::setenv("XDG_CACHE_HOME", "/cache", 1);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1", 1);
    EXPECT_EQ(userCacheFolder(), "/cache");
    EXPECT_EQ(userRuntimeFolder(), "/run/user/1");
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("HOME");
}

}  // namespace
}  // namespace vistrello::testing
