// SPDX-License-Identifier: MIT
// The operator's log file: ISO 8601 time stamps, appended line by line, and nothing planted
// at its path written through.

#include "LogFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using std::chrono::system_clock;

// Binary mode keeps line ends as they are in the file. A file that can not be opened reads as
// empty text.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 2026-12-16 11:02:46.123 UTC
system_clock::time_point Moment() { return system_clock::from_time_t(1797418966) + std::chrono::milliseconds(123); }

// Sets the process's time zone for as long as the object lives and then puts back the one before,
// so that a test's zone does not reach the next test.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone)
    {
        // The old value is copied at once, because the setenv below may invalidate the pointer
        // getenv returned. m_old stays empty when TZ was not set, and the destructor then removes
        // the variable.
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard()
    {
        if (m_old.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", m_old.c_str(), 1);
        ::tzset();
    }

private:
    std::string m_old;
};

TEST(LogFile, TimestampIsLocalTimeWithMillisecondsAndOffset)
{
    // In a POSIX TZ string the number is what must be added to local time to reach UTC, so its
    // sign is the reverse of the offset printed. IST-5:30 turns 11:02 into 16:32 with +05:30, and
    // EST5 turns it into 06:02 with -05:00.
    const struct {
        const char* zone;
        const char* expected;
    } cases[] = {
        {"UTC0", "2026-12-16T11:02:46.123+00:00"},
        {"CET-1", "2026-12-16T12:02:46.123+01:00"},
        {"IST-5:30", "2026-12-16T16:32:46.123+05:30"},
        {"EST5", "2026-12-16T06:02:46.123-05:00"},
    };
    for (const auto& c : cases) {
        ZoneGuard zone(c.zone);
        EXPECT_EQ(FormatLogTimestamp(Moment()), c.expected) << c.zone;
    }
    ZoneGuard zone("UTC0");
    // Seven milliseconds must be padded to .007; as .7 they would read as 700.
    EXPECT_EQ(FormatLogTimestamp(system_clock::from_time_t(1797418966) + std::chrono::milliseconds(7)),
              "2026-12-16T11:02:46.007+00:00");
}

TEST(LogFile, AppendsStampedLinesAcrossOpenings)
{
    ZoneGuard zone("UTC0");
    TempFolder folder;
    // The file already holds a line, so an opening that truncated it would show in the final
    // comparison.
    const auto path = folder.Write("update.log", "earlier run\n");
    std::string error;
    {
        // The inner block closes this log before the second opening, as when the program is run
        // again.
        auto log = CLogFile::Open(path.string(), error);
        ASSERT_TRUE(log) << error;
        EXPECT_TRUE(log->WriteLine("Com1 Is Finded", Moment()));
        // A box's text may hold several lines: each is stamped, so grep finds them all.
        EXPECT_TRUE(log->WriteLine("[korvan] Programming\nsuccessfully !", Moment()));
    }
    auto log = CLogFile::Open(path.string(), error);
    ASSERT_TRUE(log) << error;
    EXPECT_TRUE(log->WriteLine("again", Moment()));
    EXPECT_EQ(ReadAll(path), "earlier run\n"
                             "2026-12-16T11:02:46.123+00:00 Com1 Is Finded\n"
                             "2026-12-16T11:02:46.123+00:00 [korvan] Programming\n"
                             "2026-12-16T11:02:46.123+00:00 successfully !\n"
                             "2026-12-16T11:02:46.123+00:00 again\n");
}

TEST(LogFile, RefusesWhatIsNotARegularFileOfItsOwn)
{
    TempFolder folder;
    const auto victim = folder.Write("victim", "keep me\n");
    const auto link = folder.Path() / "link.log";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    const auto fifo = folder.Path() / "fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // The first two reasons are the log's own words; the last two are the system's texts for
    // EISDIR and ENOENT. The last row also shows that a missing parent folder is not made.
    const struct {
        std::filesystem::path path;
        const char* why;
    } cases[] = {
        {link, "it is a symbolic link"},
        {fifo, "it is not a regular file"},
        {folder.Path(), "Is a directory"},
        {folder.Path() / "missing" / "update.log", "No such file or directory"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(CLogFile::Open(c.path.string(), error)) << c.path;
        EXPECT_EQ(error, "Can not open the log file " + c.path.string() + ": " + c.why);
    }
    // The refusal came before anything was written or truncated through the link.
    EXPECT_EQ(ReadAll(victim), "keep me\n");
}

} // namespace
