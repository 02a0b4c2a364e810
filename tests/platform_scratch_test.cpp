// SPDX-License-Identifier: MIT
// Where tmp.txt and tmp.bin go when the working folder cannot be written: the user's cache
// folder, created private, and never one that is a link or that others may write.

#include "ScratchFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <vector>

namespace {

// Runs the choice of a scratch folder against real temporary directories. KorvanCacheFolder turns
// two environment values into a path. ChooseScratchFolder takes the working folder, a flag saying
// whether it can be written, and a cache path, and returns the folder to use with a note for the
// operator. The flag is passed in, so a case can call / or /work unwritable without touching it.
// Notes are compared whole, so their wording is fixed here too.
TEST(ScratchFolder, CacheFolderFollowsXdgThenHome)
{
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // A relative or empty xdg value counts as unset, so "relative" with /home/op still gives
    // /home/op/.cache/korvan. A home that is missing or relative gives an empty path.
    for (const Case& c :
         {Case{"/x/cache", "/home/op", "/x/cache/korvan"}, Case{nullptr, "/home/op", "/home/op/.cache/korvan"},
          Case{"relative", "/home/op", "/home/op/.cache/korvan"}, Case{"", "/home/op", "/home/op/.cache/korvan"},
          Case{nullptr, nullptr, ""}, Case{nullptr, "rel", ""}})
        EXPECT_EQ(KorvanCacheFolder(c.xdg, c.home), std::filesystem::path(c.expected))
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

TEST(ScratchFolder, WritableWorkingFolderIsKept)
{
    TempFolder work;
    const ScratchFolder chosen = ChooseScratchFolder(work.Path(), true, work.Path() / "cache");
    EXPECT_EQ(chosen.folder, work.Path());
    EXPECT_TRUE(chosen.note.empty());
    // Choosing has no side effect when the working folder will do: the cache folder is not even
    // created.
    EXPECT_FALSE(std::filesystem::exists(work.Path() / "cache"));
}

TEST(ScratchFolder, CacheFolderIsCreatedPrivateWithItsParents)
{
    TempFolder home;
    const std::filesystem::path cache = home.Path() / ".cache" / "korvan";
    const ScratchFolder chosen = ChooseScratchFolder("/", false, cache);
    EXPECT_EQ(chosen.folder, cache);
    EXPECT_EQ(chosen.note, "The working folder / cannot be written: tmp.txt and tmp.bin go to " + cache.string());
    // The parent .cache is checked as well, since it did not exist either and has to be made just
    // as private.
    for (const std::filesystem::path& folder : {cache.parent_path(), cache}) {
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    // A second start finds it there and takes it as it is.
    EXPECT_EQ(ChooseScratchFolder("/", false, cache).folder, cache);
}

// The installed samples, run in place as root: writable, and still not written.
TEST(ScratchFolder, SystemTreeGoesToTheCacheAsAnUnwritableFolderDoes)
{
    TempFolder home;
    const std::filesystem::path cache = home.Path() / "korvan";
    const std::filesystem::path link = home.Path() / "samples";
    std::filesystem::create_directory_symlink("/usr/share", link);
    struct Case {
        std::filesystem::path working;
        bool toCache;
    };
    // The flag says writable throughout, so the place alone decides. The link row needs the path
    // resolved before it is compared; /usrlocal/samples needs /usr matched as a whole path
    // component, not as a string prefix.
    for (const Case& c : {Case{"/usr/share/korvan/samples", true}, Case{"/usr", true}, Case{link, true},
                          Case{"/usrlocal/samples", false}, Case{home.Path(), false}}) {
        const ScratchFolder chosen = ChooseScratchFolder(c.working, true, cache);
        EXPECT_EQ(chosen.folder, c.toCache ? cache : c.working) << c.working;
        if (c.toCache) {
            EXPECT_EQ(chosen.note, "The working folder " + c.working.string() +
                                       " belongs to the installed system (/usr): tmp.txt and tmp.bin go to " +
                                       cache.string());
        }
    }
}

TEST(ScratchFolder, UnsafeCacheFolderIsNotUsed)
{
    struct Case {
        const char* name;
        // Puts the unsuitable entry at the cache path before the choice is made; elsewhere is an
        // existing folder for a link to point to.
        std::function<void(const std::filesystem::path& cache, const std::filesystem::path& elsewhere)> plant;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"link",
         [](const auto& cache, const auto& elsewhere) { std::filesystem::create_directory_symlink(elsewhere, cache); },
         "it is a symbolic link"},
        {"file", [](const auto& cache, const auto&) { std::ofstream(cache) << "x"; }, "it is not a folder"},
        {"others write",
         [](const auto& cache, const auto&) {
             // The mode is set by a separate chmod because the umask cuts the mode given at
             // creation, which could take the write bit from others.
             std::filesystem::create_directory(cache);
             ::chmod(cache.c_str(), 0777);
         },
         "others may write to it"},
    };
    for (const Case& c : cases) {
        TempFolder home;
        const std::filesystem::path cache = home.Path() / "korvan";
        std::filesystem::create_directory(home.Path() / "elsewhere");
        c.plant(cache, home.Path() / "elsewhere");
        const ScratchFolder chosen = ChooseScratchFolder("/work", false, cache);
        // With no usable cache folder the working folder comes back although it cannot be written,
        // and the note carries the reason.
        EXPECT_EQ(chosen.folder, std::filesystem::path("/work")) << c.name;
        EXPECT_EQ(chosen.note, "The working folder /work cannot be written, and the cache folder " + cache.string() +
                                   " is not used: " + c.why)
            << c.name;
    }
    EXPECT_EQ(ChooseScratchFolder("/work", false, {}).note,
              "The working folder /work cannot be written, and there is no cache folder (HOME is not set)");
}

} // namespace
