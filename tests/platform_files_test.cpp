// SPDX-License-Identifier: MIT
// Input files read once under a bound, output files written beside their name and renamed
// over it, and the standard descriptors of a program started with them closed.

#include "FileReader.h"
#include "OwnFolder.h"
#include "ReplacingFile.h"
#include "StandardDescriptors.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Checks reading under a size limit, replacing files by name, and opening the standard
// descriptors. Reading is a table of cases, each of which makes its subject in a scratch folder.
// The writing tests use a second folder as the place where planted links lead, and look at both
// afterwards: the right content must be in the first and nothing changed in the second. The
// descriptor test works in child processes, as closing descriptors 0 to 2 would take them from the
// test program itself.
std::string Content(const FileContent& file) { return std::string(file.bytes.begin(), file.bytes.end()); }

// Reads in binary, so line ends come back as they were written. A path that can't be opened gives
// an empty string, not an error.
std::string ReadBack(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists a folder completely, so that a temporary file left behind by a write shows up as an extra
// name. Sorted, because directory_iterator promises no order.
std::vector<std::string> Names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// --- reading ---

struct ReadCase {
    const char* name;
    // Makes the thing at `path` (in a scratch folder) and returns the path to read.
    std::function<std::filesystem::path(const TempFolder&)> make;
    // The largest size still accepted, in bytes: with 1024, a file of 1024 is read and one of 1025
    // is refused.
    std::size_t limit;
    FileLinks links;
    FileContent::Status status;
    // The exact text for the operator, empty when the read succeeds.
    std::string problem;
};

// Lets GoogleTest show the case by its name instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class FileReading : public testing::TestWithParam<ReadCase> {};

TEST_P(FileReading, GivesTheWholeRegularFileOrSaysWhyNot)
{
    const ReadCase& c = GetParam();
    TempFolder folder;
    const std::filesystem::path path = c.make(folder);
    const FileContent file = CFileReader().Read(path, c.limit, c.links);
    EXPECT_EQ(file.status, c.status);
    EXPECT_EQ(file.Problem(), c.problem);
    // A refused file must hand over no bytes: from 1025 under a limit of 1024, a caller must not
    // get the first 1024 and take them for the file.
    if (file.Ok())
        EXPECT_EQ(Content(file), ReadBack(path));
    else
        EXPECT_TRUE(file.bytes.empty());
}

const auto kPlain = [](const TempFolder& f) { return f.Write("fw.S19", "S00600004844521B\r\n"); };
// Serves two cases that differ only in FileLinks: Follow reads the target, Refuse reports the link
// as not a regular file.
const auto kLinkToPlain = [](const TempFolder& f) {
    const auto target = f.Write("real.S19", "S9030000FC\r\n");
    std::filesystem::create_symlink(target, f.Path() / "fw.S19");
    return f.Path() / "fw.S19";
};
// A FIFO nobody writes into: a blocking open or read would wait for ever.
const auto kFifo = [](const TempFolder& f) {
    const auto path = f.Path() / "fw.S19";
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
};
// Reading it never ends, though its size is given as 0. A check of the size beforehand would let
// it pass, so the kind of file has to be looked at, and that of the link's target.
const auto kLinkToDevZero = [](const TempFolder& f) {
    std::filesystem::create_symlink("/dev/zero", f.Path() / "IAPConfigFile.ini");
    return f.Path() / "IAPConfigFile.ini";
};

INSTANTIATE_TEST_SUITE_P(
    Cases, FileReading,
    testing::Values(
        ReadCase{"RegularFile", kPlain, 1024, FileLinks::Follow, FileContent::Status::Read, ""},
        ReadCase{"EmptyFile", [](const TempFolder& f) { return f.Write("empty", ""); }, 1024, FileLinks::Follow,
                 FileContent::Status::Read, ""},
        ReadCase{"ExactlyAtTheBound", [](const TempFolder& f) { return f.Write("k", std::string(1024, 'k')); }, 1024,
                 FileLinks::Follow, FileContent::Status::Read, ""},
        ReadCase{"OneByteOverTheBound", [](const TempFolder& f) { return f.Write("k", std::string(1025, 'k')); }, 1024,
                 FileLinks::Follow, FileContent::Status::TooLarge, "larger than 1 KiB"},
        ReadCase{"OverTheBoundInMiB",
                 [](const TempFolder& f) { return f.Write("big", std::string(kSmallFileLimit + 1, ';')); },
                 kSmallFileLimit, FileLinks::Follow, FileContent::Status::TooLarge, "larger than 1 MiB"},
        ReadCase{"Missing", [](const TempFolder& f) { return f.Path() / "absent"; }, 1024, FileLinks::Follow,
                 FileContent::Status::Missing, "no such file"},
        ReadCase{"Folder", [](const TempFolder& f) { return f.Path(); }, 1024, FileLinks::Follow,
                 FileContent::Status::NotRegular, "not a regular file"},
        ReadCase{"Fifo", kFifo, 1024, FileLinks::Follow, FileContent::Status::NotRegular, "not a regular file"},
        ReadCase{"LinkToDevZero", kLinkToDevZero, kSmallFileLimit, FileLinks::Follow, FileContent::Status::NotRegular,
                 "not a regular file"},
        ReadCase{"LinkFollowed", kLinkToPlain, 1024, FileLinks::Follow, FileContent::Status::Read, ""},
        ReadCase{"LinkRefused", kLinkToPlain, 1024, FileLinks::Refuse, FileContent::Status::NotRegular,
                 "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- writing ---

struct ReplacingFileFixture : testing::Test {
    TempFolder folder;
    // Where the links lead. Being a folder of its own, it shows whether a write went through a
    // link.
    TempFolder elsewhere;
    std::filesystem::path Name() const { return folder.Path() / "tmp.bin"; }
};

TEST_F(ReplacingFileFixture, LinkPlantedAtTheNameIsReplacedNotFollowed)
{
    const auto victim = elsewhere.Write("victim", "keep me");
    // Does not exist. A plain open for writing would follow the link and create it here.
    const auto dangling = elsewhere.Path() / "created-through-a-link";
    for (const std::filesystem::path& target : {victim, dangling}) {
        // Takes away what the round before left at the name; in the first round there is nothing
        // to remove, which is no error.
        std::filesystem::remove(Name());
        std::filesystem::create_symlink(target, Name());
        ASSERT_TRUE(WriteFileReplacing(Name(), "new image", 0644, false));
        EXPECT_FALSE(std::filesystem::is_symlink(Name())) << target;
        EXPECT_EQ(ReadBack(Name()), "new image") << target;
    }
    EXPECT_EQ(ReadBack(victim), "keep me");
    EXPECT_FALSE(std::filesystem::exists(dangling));
    // The new file is first written beside the name, and nothing of that may remain after the
    // rename.
    EXPECT_THAT(Names(folder.Path()), ElementsAre("tmp.bin"));
}

TEST_F(ReplacingFileFixture, ModeIsSetFromTheStartAndLessTheUmask)
{
    // With no bits masked, the modes seen below are the ones asked for. The umask belongs to the
    // whole process, so it is put back before the first check that could leave the test.
    const mode_t old = ::umask(0);
    EXPECT_TRUE(WriteFileReplacing(Name(), "image", 0644, false));
    EXPECT_TRUE(WriteFileReplacing(folder.Path() / "key.pem", "secret", 0600, true));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(Name().c_str(), &st), 0);
    // st_mode also holds the file type; the mask leaves only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat((folder.Path() / "key.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// With Existing::Keep it is the name itself that counts as taken, not what it leads to. The link
// to nothing is therefore refused like the real file, and its missing target must not come into
// being.
TEST_F(ReplacingFileFixture, KeepingAnExistingNameLeavesFileAndLinkAlone)
{
    const auto victim = elsewhere.Write("victim", "keep me");
    const auto existing = folder.Write("key.pem", "somebody's key");
    const auto link = folder.Path() / "link.pem";
    std::filesystem::create_symlink(victim, link);
    const auto dangling = folder.Path() / "dangling.pem";
    std::filesystem::create_symlink(elsewhere.Path() / "nothing-here", dangling);
    for (const std::filesystem::path& name : {existing, link, dangling}) {
        std::string problem;
        EXPECT_FALSE(WriteFileReplacing(name, "new key", 0600, true, CReplacingFile::Existing::Keep, &problem));
        // The caller gets the system's own words for EEXIST and can tell a taken name from other
        // failures.
        EXPECT_EQ(problem, std::strerror(EEXIST)) << name;
    }
    EXPECT_EQ(ReadBack(existing), "somebody's key");
    EXPECT_EQ(ReadBack(victim), "keep me");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Path() / "nothing-here"));
    EXPECT_THAT(Names(folder.Path()), ElementsAre("dangling.pem", "key.pem", "link.pem"));
    // On a free name Keep writes like Replace does.
    EXPECT_TRUE(WriteFileReplacing(folder.Path() / "free.pem", "new key", 0600, true, CReplacingFile::Existing::Keep));
    EXPECT_EQ(ReadBack(folder.Path() / "free.pem"), "new key");
}

TEST_F(ReplacingFileFixture, FailureLeavesTheOldFileAndNoNewOne)
{
    folder.Write("tmp.bin", "old image");
    std::filesystem::create_directory(folder.Path() / "tmp.txt");
    // A folder at the name cannot be replaced by a file; a missing folder cannot hold one.
    std::string problem;
    // The file beside the name may well be written before the rename onto a folder fails, so the
    // list of names at the end also shows that it was cleaned up.
    EXPECT_FALSE(WriteFileReplacing(folder.Path() / "tmp.txt", "text", 0644, false, CReplacingFile::Existing::Replace,
                                    &problem));
    EXPECT_FALSE(problem.empty());
    // The missing parent folder is not created on the way; the write simply fails.
    EXPECT_FALSE(WriteFileReplacing(folder.Path() / "no folder" / "tmp.bin", "image", 0644, false));

    // Abandoned half way: the name keeps the old file.
    {
        // Goes out of scope after Create and Write with nothing that finishes it, so its end has
        // to drop the unfinished file and leave the name untouched.
        CReplacingFile file;
        ASSERT_TRUE(file.Create(Name()));
        ASSERT_TRUE(file.Write("new", 3));
    }
    EXPECT_EQ(ReadBack(Name()), "old image");
    EXPECT_THAT(Names(folder.Path()), ElementsAre("tmp.bin", "tmp.txt"));
}

// A folder checked once and then renamed away, with a link to somewhere else put at its
// path: what is written after the check still lands in the folder that was checked.
TEST_F(ReplacingFileFixture, AnOwnFolderKeepsItsWritesWhereverItsPathGoes)
{
    const std::filesystem::path reports = folder.Path() / "reports";
    std::string problem;
    // No folder of this name exists yet, so Open has to create it.
    const std::optional<COwnFolder> own = COwnFolder::Open(reports, problem);
    ASSERT_TRUE(own) << problem;
    // From here on the old path leads to the other folder. A write that used the path again would
    // land in elsewhere.
    std::filesystem::rename(reports, folder.Path() / "moved");
    std::filesystem::create_directory_symlink(elsewhere.Path(), reports);

    EXPECT_TRUE(own->Write("summary.json", "{}", 0644, false, problem)) << problem;
    // The subfolder too is made inside the folder that was opened, which now goes by the name
    // "moved".
    const std::optional<COwnFolder> unit = own->Sub("unit", problem);
    ASSERT_TRUE(unit) << problem;
    const auto source = folder.Write("unit.log", "the log");
    EXPECT_TRUE(unit->CopyIn(source, "unit.log", kSmallFileLimit, 0644, true, problem)) << problem;
    EXPECT_THAT(Names(elsewhere.Path()), IsEmpty());
    EXPECT_EQ(ReadBack(folder.Path() / "moved" / "summary.json"), "{}");
    EXPECT_EQ(ReadBack(folder.Path() / "moved" / "unit" / "unit.log"), "the log");

    // One name only, never a path out of the folder; a source missing is no fault, a link is.
    for (const std::string& name : {std::string("../out"), std::string(".."), std::string()}) {
        // An empty name, ".." and a name with a slash are refused for files and subfolders alike.
        EXPECT_FALSE(own->Write(name, "x", 0644, false, problem)) << name;
        EXPECT_FALSE(own->Sub(name, problem)) << name;
    }
    // False with an empty problem means there was nothing to copy. A caller has to look at both,
    // and the string has to come back empty although earlier calls used it too.
    EXPECT_FALSE(own->CopyIn(folder.Path() / "missing", "missing", kSmallFileLimit, 0644, false, problem));
    EXPECT_EQ(problem, "");
    std::filesystem::create_symlink(source, folder.Path() / "link.log");
    // The link leads to a regular file that can be read, and is refused nevertheless: CopyIn does
    // not follow links at the source.
    EXPECT_FALSE(own->CopyIn(folder.Path() / "link.log", "link.log", kSmallFileLimit, 0644, false, problem));
    EXPECT_THAT(problem, testing::HasSubstr("not a regular file"));
    // The calls refused above must not have left a file or folder behind.
    EXPECT_THAT(Names(folder.Path() / "moved"), ElementsAre("summary.json", "unit"));
    EXPECT_THAT(Names(elsewhere.Path()), IsEmpty());
}

// --- standard descriptors ---

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNullBeforeAnythingElse)
{
    for (int closed : {0, 1, 2, 7}) { // 7: all three
        // The child does the closing and reports through its exit code. It leaves with _exit, so
        // that the exit handlers and buffered output copied from the parent are not run or written
        // a second time.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int fd = 0; fd <= 2; ++fd)
                if (closed == 7 || closed == fd)
                    ::close(fd);
            // The exit code names the step that failed: 10 for the call itself, 20 to 22 for the
            // descriptor still closed, 30 for a new file that got a standard number. As open hands
            // out the lowest free number, a result above 2 shows that 0 to 2 are taken.
            if (!OpenClosedStandardDescriptors())
                ::_exit(10);
            for (int fd = 0; fd <= 2; ++fd)
                if (::fcntl(fd, F_GETFD) == -1)
                    ::_exit(20 + fd);
            // The next file opened gets a number of its own, not a standard one.
            const int next = ::open("/dev/null", O_RDONLY);
            ::_exit(next > 2 ? 0 : 30);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // WEXITSTATUS means something only for a child that exited by itself, so one ended by a
        // signal stops the test here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "closed " << closed;
    }
}
