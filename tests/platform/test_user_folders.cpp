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
    WithoutVariables(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~WithoutVariables() {
        for (const auto& [name, value] : saved_)
            if (value) ::setenv(name, value->c_str(), 1);
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

const std::string kFallback = "/tmp/vistrello-" + std::to_string(::getuid());

TEST(UserFoldersTest, WithNoFolderNamedTheLockIsInAPrivateFolderOfTheUsersOwn) {
    const WithoutVariables unset{"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
    const std::string path = displayLockPath();
    EXPECT_EQ(fs::path(path).parent_path(), kFallback);
    struct stat info {};
    ASSERT_EQ(::lstat(kFallback.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    DisplayLock lock(path);
    lock.lock();  // a job can run
    lock.unlock();
}

TEST(UserFoldersTest, APlantedLinkInTheFallbacksPlaceIsRefused) {
    const WithoutVariables unset{"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
    std::error_code error;
    fs::remove_all(kFallback, error);
    const std::string elsewhere = kFallback + "-elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, kFallback);
    EXPECT_THROW(userCacheFolder(), Exception);
    fs::remove(kFallback);
    fs::remove_all(elsewhere);
}

TEST(UserFoldersTest, TheSessionsFoldersComeFirst) {
    const WithoutVariables unset{"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
    ::setenv("HOME", "/home/someone", 1);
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
