// SPDX-License-Identifier: MIT
// The state folder and the file of records that several processes append to: whole records
// under a lock, one older generation kept, nothing written through a link or into a FIFO.

#include "JournalFile.h"
#include "PortHolders.h"
#include "StateFolder.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The records of a file's text: each must end its line.
std::vector<std::string> RecordsOf(const std::string& text)
{
    // The empty text is tested first, as back() may not be called on an empty string.
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "a record without its end of line";
    return EndedLines(text);
}

// Throws instead of asserting, because a gtest ASSERT can only stand in a function that returns
// void. The exception ends the test with the reason the folder gave.
COwnFolder OpenFolder(const std::filesystem::path& path)
{
    std::string problem;
    std::optional<COwnFolder> folder = COwnFolder::Open(path, problem);
    if (!folder)
        throw std::runtime_error(problem);
    // *folder is an lvalue, so without the move the return would ask for a copy.
    return std::move(*folder);
}

} // namespace

TEST(StateFolder, ChosenByTheVariableThenRootThenTheUsersStateFolder)
{
    struct Case {
        std::map<std::string, std::string> environment;
        bool root;
        std::string folder;
    };
    // The first row shows the variable winning even for root. In the second the variable is set
    // but empty, which counts as not set, so root's folder is chosen although XDG_STATE_HOME is
    // there. With nothing to go by, the answer is an empty path.
    const std::vector<Case> cases{
        {{{"KORVAN_STATE_DIR", "/srv/k"}, {"XDG_STATE_HOME", "/x"}, {"HOME", "/h"}}, true, "/srv/k"},
        {{{"KORVAN_STATE_DIR", ""}, {"XDG_STATE_HOME", "/x"}}, true, "/var/lib/korvan"},
        {{{"XDG_STATE_HOME", "/x"}, {"HOME", "/h"}}, false, "/x/korvan"},
        // Only an absolute XDG_STATE_HOME counts; HOME's default stands in for the rest.
        {{{"XDG_STATE_HOME", "rel"}, {"HOME", "/h"}}, false, "/h/.local/state/korvan"},
        {{{"HOME", "/h"}}, false, "/h/.local/state/korvan"},
        {{}, false, ""},
    };
    for (const Case& c : cases) {
        // Stands in for the process's environment, which stays untouched. A name that is not in
        // the map gives nullopt, so "not set" and "set to nothing" remain two different answers.
        const auto lookup = [&](const char* name) -> std::optional<std::string> {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        EXPECT_EQ(KorvanStateFolder(lookup, c.root), c.folder) << c.folder;
    }
}

TEST(StateFolder, IsMadePrivateWithItsParentsAndRefusedWhenOthersMayWriteIt)
{
    TempFolder scratch;
    const std::filesystem::path folder = scratch.Path() / "home" / ".local" / "state" / "korvan";
    // The umask is fixed so that the result does not depend on who runs the test. A folder made
    // with mode 0777 under 022 would end as 0755, so the 0700 below has to be asked for.
    const mode_t old = ::umask(022);
    std::string problem;
    // The result is kept and the umask put back before the ASSERT, which leaves the function when
    // it fails and would otherwise pass 022 on to the tests that follow in this process.
    const bool opened = OpenStateFolder(folder, problem).has_value();
    ::umask(old);
    ASSERT_TRUE(opened) << problem;
    for (const std::filesystem::path& made : {folder, folder.parent_path(), folder.parent_path().parent_path()}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    // chmod is not subject to the umask, so the folder really is open to all. Opening it must then
    // fail and say why; its mode is not silently tightened.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_FALSE(OpenStateFolder(folder, problem));
    EXPECT_THAT(problem, HasSubstr("others may write to it"));
    // remove() takes only an empty folder and throws otherwise, so this also shows that opening
    // left nothing inside. The name must be free before the link can be made.
    std::filesystem::remove(folder);
    std::filesystem::create_directory_symlink(scratch.Path(), folder);
    EXPECT_FALSE(OpenStateFolder(folder, problem));
    EXPECT_THAT(problem, HasSubstr("symbolic link"));
}

TEST(JournalFile, RotatesAtItsBoundKeepingOneOlderGeneration)
{
    TempFolder scratch;
    const COwnFolder folder = OpenFolder(scratch.Path());
    std::string problem;
    // Ten records of 10 bytes with a bound of 35: three to a generation.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(AppendJournalRecord(folder, "h.jsonl", "record " + std::to_string(i) + "\n", 35, problem))
            << problem;
    // Each record, newline included, takes 9 bytes: three make 27, and a fourth would make 36,
    // over 35. The file is moved aside before records 3, 6 and 9, and each move replaces the older
    // generation, so 0 to 5 are gone by the end.
    EXPECT_EQ(ReadTextFile(scratch.Path() / "h.jsonl"), "record 9\n");
    EXPECT_EQ(ReadTextFile(scratch.Path() / "h.jsonl.1"), "record 6\nrecord 7\nrecord 8\n");
    EXPECT_FALSE(std::filesystem::exists(scratch.Path() / "h.jsonl.2"));
    struct stat st {};
    ASSERT_EQ(::stat((scratch.Path() / "h.jsonl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const JournalText text = ReadJournal(folder, "h.jsonl", 1024);
    EXPECT_THAT(text.problems, IsEmpty());
    // The older generation goes first, which puts the records back in the order they were written.
    EXPECT_EQ(text.older + text.current, "record 6\nrecord 7\nrecord 8\nrecord 9\n");
}

// Four writers at once, each with its own descriptor as separate processes have: every
// record whole, none lost while no rotation drops a generation, and whole records on both
// sides of rotations when they do.
TEST(JournalFile, WritersAtOnceAppendWholeRecordsOnly)
{
    // The longest record is 58 bytes, so all 800 stay under 46,400 bytes and never reach the first
    // bound of 1 MiB. The second, 2000 bytes, is passed again and again while the writers run.
    for (const std::size_t bound : {std::size_t{1} << 20, std::size_t{2000}}) {
        TempFolder scratch;
        const COwnFolder folder = OpenFolder(scratch.Path());
        constexpr int kWriters = 4;
        constexpr int kRecords = 200;
        std::vector<std::thread> writers;
        // The threads only count failures, and the check comes after the join. The counter is
        // atomic because all four may add to it at once.
        std::atomic<int> failures{0};
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&, w] {
                for (int r = 0; r < kRecords; ++r) {
                    std::string problem;
                    // The run of x's goes from 0 to 36 with r, so a record's whole text follows
                    // from its two numbers. A cut or mixed line can then be told from a whole one
                    // by building it again.
                    const std::string record = "writer " + std::to_string(w) + " record " + std::to_string(r) + " " +
                                               std::string(static_cast<std::size_t>(r % 37), 'x') + ".\n";
                    if (!AppendJournalRecord(folder, "h.jsonl", record, bound, problem))
                        ++failures;
                }
            });
        for (std::thread& t : writers)
            t.join();
        EXPECT_EQ(failures.load(), 0);
        const JournalText text = ReadJournal(folder, "h.jsonl", 1 << 22);
        // A set, so that a record written twice cannot make up for one that was lost.
        std::set<std::string> seen;
        // The last record number met for each writer. A writer not met yet counts as -1, which
        // lets its record 0 pass; since each number must be greater than the one before, a
        // repeated record fails too.
        std::map<int, int> lastOf;
        for (const std::string& line : RecordsOf(text.older + text.current)) {
            int w = -1, r = -1;
            ASSERT_EQ(std::sscanf(line.c_str(), "writer %d record %d", &w, &r), 2) << line;
            EXPECT_EQ(line, "writer " + std::to_string(w) + " record " + std::to_string(r) + " " +
                                std::string(static_cast<std::size_t>(r % 37), 'x') + ".");
            // Each writer's records stay in its order, across the generations too.
            EXPECT_GT(r, lastOf.count(w) ? lastOf[w] : -1) << line;
            lastOf[w] = r;
            seen.insert(line);
        }
        // Only the large bound keeps every record, so only there can all 800 be asked for. With
        // the small one whole generations are dropped, and what can be checked is that neither
        // file grew past the bound.
        if (bound > 100000) {
            EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kRecords));
        } else {
            EXPECT_LE(text.current.size(), bound);
            EXPECT_LE(text.older.size(), bound);
        }
    }
}

TEST(JournalFile, ALinkOrAFifoAtTheNameIsRefusedAndLeftAlone)
{
    TempFolder scratch;
    TempFolder elsewhere;
    const COwnFolder folder = OpenFolder(scratch.Path());
    // The target is an ordinary file that could well be written, so the refusal below must come
    // from the link itself.
    const std::filesystem::path target = elsewhere.Write("target", "keep\n");
    std::filesystem::create_symlink(target, scratch.Path() / "h.jsonl");
    std::string problem;
    EXPECT_FALSE(AppendJournalRecord(folder, "h.jsonl", "record\n", 1 << 20, problem));
    EXPECT_THAT(problem, HasSubstr("h.jsonl: it is a symbolic link"));
    EXPECT_EQ(ReadTextFile(target), "keep\n");
    // Reading refuses the link as well: the problem is reported and none of the target's text
    // comes back.
    JournalText text = ReadJournal(folder, "h.jsonl", 1024);
    EXPECT_THAT(text.problems, ::testing::ElementsAre(HasSubstr("h.jsonl: it is a symbolic link")));
    EXPECT_EQ(text.current, "");

    // Removes the link and not its target, which frees the name for the FIFO.
    std::filesystem::remove(scratch.Path() / "h.jsonl");
    // Nobody reads the FIFO: an open that waited for a reader would hang here.
    ASSERT_EQ(::mkfifo((scratch.Path() / "h.jsonl").c_str(), 0600), 0);
    EXPECT_FALSE(AppendJournalRecord(folder, "h.jsonl", "record\n", 1 << 20, problem));
    EXPECT_THAT(problem, HasSubstr("it is not a regular file"));
    // Opening a FIFO to read can wait for a writer just as opening one to write can wait for a
    // reader, and neither exists here.
    text = ReadJournal(folder, "h.jsonl", 1024);
    EXPECT_THAT(text.problems, ::testing::ElementsAre(HasSubstr("not a regular file")));
}

TEST(PortHolders, AZombieRunsNothing)
{
    TempFolder proc;
    struct Case {
        int pid;
        const char* stat;
        bool runs;
    };
    // The state is the letter after the last closing parenthesis. In 43 the name is "a) R (b" and
    // the state Z, while stopping at the first parenthesis would read R; in 44 the name is "x) Z"
    // and the state R. An empty stat counts as not running.
    for (const Case& c : {Case{41, "41 (korvan-cli) S 1 41", true}, Case{42, "42 (korvan-cli) Z 1 42", false},
                          // The name is the program's to choose, parentheses and states included.
                          Case{43, "43 (a) R (b) Z 1 43", false}, Case{44, "44 (x) Z) R 1 44", true},
                          Case{45, "", false}}) {
        std::filesystem::create_directories(proc.Path() / std::to_string(c.pid));
        proc.Write(std::to_string(c.pid) + "/stat", c.stat);
        EXPECT_EQ(ProcessRuns(c.pid, proc.Path()), c.runs) << c.stat;
    }
    EXPECT_FALSE(ProcessRuns(46, proc.Path())); // gone
    // The process running the test is surely alive, and here the folder is left to its default.
    EXPECT_TRUE(ProcessRuns(::getpid()));
}
