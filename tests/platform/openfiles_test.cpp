// Which processes have a file open for writing, seen through /proc.
#include "platform/OpenFiles.h"
#include "support/TestEnv.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


// Only write-capable modes make a process a writer. Each child holds the file with one set of
// flags, and its pid must appear once or not at all. After the child ends, the list is empty
// again.
TEST(OpenFiles, WritersAreSeenReadersAreNot)
{
    const std::string dir = testenv::MakeTempDir("open");
    const std::string file = dir + "/rec.avi";
    std::ofstream(file) << "data";
    struct Case {
        const char* what;
        int flags;
        bool writing;
    };
    const Case cases[] = {
        {"read-only", O_RDONLY, false},
        {"write-only", O_WRONLY, true},
        {"read-write", O_RDWR, true},
        {"appending", O_WRONLY | O_APPEND, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Returns the child's pid while the child keeps the file open; zero or less means it could
        // not start.
        pid_t pid = testenv::HoldOpenInChild(file, c.flags);
        ASSERT_GT(pid, 0);
        const std::vector<pid_t> writers = ProcessesWritingTo(file);
        EXPECT_EQ(std::count(writers.begin(), writers.end(), pid), c.writing ? 1 : 0);
        testenv::EndChild(pid);
        EXPECT_TRUE(ProcessesWritingTo(file).empty());
    }
    // Another name of the same file (a hard link) is the same file; another file is not.
    const std::string link = dir + "/link.avi", other = dir + "/other.avi";
    // A hard link shares the file's device and inode, so a writer through the link is listed for
    // the original name, matched by identity rather than by path.
    ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
    std::ofstream(other) << "x";
    pid_t pid = testenv::HoldOpenInChild(link, O_WRONLY);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ProcessesWritingTo(file), std::vector<pid_t>{pid});
    EXPECT_TRUE(ProcessesWritingTo(other).empty());
    // A missing path yields no writers rather than an error.
    EXPECT_TRUE(ProcessesWritingTo(dir + "/missing.avi").empty());
    testenv::EndChild(pid);
}

// Every open file counts, whatever its mode, while a process holds it; a closed one does not.
TEST(OpenFiles, OpenFilesNowSeesEveryModeOfEveryProcess)
{
    const std::string dir = testenv::MakeTempDir("opennow");
    const std::string file = dir + "/rec.avi";
    const std::string other = dir + "/other.avi";
    std::ofstream(file) << "data";
    std::ofstream(other) << "data";
    // OpenFilesNow is queried by device and inode, taken here with stat.
    struct stat st {}, otherSt {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    ASSERT_EQ(::stat(other.c_str(), &otherSt), 0);
    for (int flags : {O_RDONLY, O_WRONLY, O_RDWR}) {
        SCOPED_TRACE(flags);
        const pid_t pid = testenv::HoldOpenInChild(file, flags);
        ASSERT_GT(pid, 0);
        // Take records the open files at this moment. A fresh snapshot taken after the child ends
        // must no longer hold the file.
        const OpenFilesNow now = OpenFilesNow::Take();
        EXPECT_TRUE(now.Holds(st.st_dev, st.st_ino));
        EXPECT_FALSE(now.Holds(otherSt.st_dev, otherSt.st_ino));
        testenv::EndChild(pid);
        EXPECT_FALSE(OpenFilesNow::Take().Holds(st.st_dev, st.st_ino));
    }
}
