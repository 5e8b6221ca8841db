/*
 * Checks DiskInfo on mount tables: unescaping of mountinfo fields, parsing of whole tables, the
 * drive type of folders, free space, and finding the mount of a real folder. The helpers write
 * mountinfo lines in the kernel's format and a sysfs layout of disks, partitions and device-number
 * links. DiskInfo takes both paths in its constructor, so classification runs without touching the
 * real system. The expected types show that the lookup picks the deepest mount holding the folder
 * and, when two lines share a mount point, the later one. They also show that a partition's
 * removable flag comes from its disk.
 */
#include "platform/DiskInfo.h"
#include "support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {
void WriteFile(const fs::path& path, const std::string& bytes)
{
    // Creates the parent folders first, so a fake sysfs file can be written at any depth.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Escapes a path the way the kernel writes it into mountinfo.
std::string Escape(const std::string& s)
{
    // Only space, tab and backslash are escaped, each as three octal digits, so My Disk becomes
    // My\040Disk. Mount points passed here therefore hold no newline.
    std::string out;
    for (char c : s) {
        if (c == ' ')
            out += "\\040";
        else if (c == '\t')
            out += "\\011";
        else if (c == '\\')
            out += "\\134";
        else
            out += c;
    }
    return out;
}

std::string Line(int id, const std::string& majMin, const std::string& mountPoint, const std::string& fsType,
                 const std::string& source, const std::string& optional = "")
{
    // The parent id is always 1 and the root within the mount is /. For example, Line(4, "8:17",
    // "/m/usb", "vfat", "/dev/sdb1") gives 4 1 8:17 / /m/usb rw,relatime - vfat /dev/sdb1 rw.
    return std::to_string(id) + " 1 " + majMin + " / " + Escape(mountPoint) + " rw,relatime " +
           (optional.empty() ? "" : optional + " ") + "- " + fsType + " " + Escape(source) + " rw\n";
}

// A fake /sys: sda (fixed, partition sda1), sdb (removable, partition sdb1), sdc (removable,
// reached only by name), sr0 (optical), loop0.
fs::path MakeFakeSys(const fs::path& root)
{
    fs::path sys = root / "sys";
    fs::path dev = sys / "devices";
    // A disk carries the removable flag and a partition only a partition file. The test cases
    // expect a partition to take the flag of the disk folder above it.
    WriteFile(dev / "pci0/ata1/block/sda/removable", "0\n");
    WriteFile(dev / "pci0/ata1/block/sda/sda1/partition", "1\n");
    WriteFile(dev / "pci0/usb1/block/sdb/removable", "1\n");
    WriteFile(dev / "pci0/usb1/block/sdb/sdb1/partition", "1\n");
    WriteFile(dev / "pci0/usb2/block/sdc/removable", "1\n");
    WriteFile(dev / "pci0/usb2/block/sdc/sdc1/partition", "1\n");
    WriteFile(dev / "pci0/ata2/block/sr0/removable", "1\n");
    WriteFile(dev / "virtual/block/loop0/removable", "0\n");
    // The dev/block links map major:minor numbers to device folders: 8:1 and 8:17 point at
    // partitions, while 8:16, 11:0 and 7:0 point at whole devices.
    fs::create_directories(sys / "dev/block");
    fs::create_directories(sys / "class/block");
    // Links are relative to dev/block, so ../../devices resolves inside the fake sys tree.
    fs::create_symlink("../../devices/pci0/ata1/block/sda/sda1", sys / "dev/block/8:1");
    fs::create_symlink("../../devices/pci0/usb1/block/sdb/sdb1", sys / "dev/block/8:17");
    fs::create_symlink("../../devices/pci0/usb1/block/sdb", sys / "dev/block/8:16");
    fs::create_symlink("../../devices/pci0/ata2/block/sr0", sys / "dev/block/11:0");
    fs::create_symlink("../../devices/virtual/block/loop0", sys / "dev/block/7:0");
    // sdc has no device-number link. Only its name under class/block leads to it, which the btrfs
    // mount with an anonymous number needs.
    fs::create_symlink("../../devices/pci0/usb2/block/sdc/sdc1", sys / "class/block/sdc1");
    return sys;
}
}  // namespace

TEST(DiskInfo, UnescapesMountFields)
{
    // Three octal digits make one character: \040 is a space, \011 a tab, \012 a newline and \134
    // a backslash. Fewer than three digits, or a digit 8 or 9, leave the text as it is.
    struct Case { const char* in; const char* out; } cases[] = {
        {"/media/u/My\\040Disk", "/media/u/My Disk"},
        {"/a\\011b\\012c", "/a\tb\nc"},
        {"/back\\134slash", "/back\\slash"},
        {"/trailing\\040", "/trailing "},
        {"/short\\04", "/short\\04"},
        {"/notoctal\\089", "/notoctal\\089"},
        {"/plain", "/plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskInfo::UnescapeField(c.in), c.out) << c.in;
}

TEST(DiskInfo, ParsesOptionalFieldsAndSkipsBrokenLines)
{
    // The first line has two optional fields before the separating dash. The garbage line is
    // dropped, and the last line still counts without a trailing newline. A source containing a
    // colon is kept whole.
    std::string text = "36 35 98:0 /mnt1 /mnt/My\\040Stick rw,noatime master:1 shared:7 - vfat /dev/sdb1 rw\n"
                       "garbage line\n"
                       "37 35 0:40 / /net rw - nfs4 srv:/export rw,vers=4.2";  // no final line break
    auto mounts = DiskInfo::ParseMountInfo(text);
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].majorMinor, "98:0");
    EXPECT_EQ(mounts[0].mountPoint, "/mnt/My Stick");
    EXPECT_EQ(mounts[0].fsType, "vfat");
    EXPECT_EQ(mounts[0].source, "/dev/sdb1");
    EXPECT_EQ(mounts[1].mountPoint, "/net");
    EXPECT_EQ(mounts[1].fsType, "nfs4");
    EXPECT_EQ(mounts[1].source, "srv:/export");
}

TEST(DiskInfo, ClassifiesDrivesOnFakeMountTable)
{
    // canonical resolves any link in the temporary path, so folder paths match the mount points
    // written into the table.
    fs::path t = fs::canonical(testenv::MakeTempDir("disk"));
    fs::path sys = MakeFakeSys(t);
    fs::path m = t / "m";
    const char* dirs[] = {"fixed/rec", "fixed/inner/x", "fixed/innerx", "usb/rec", "usbwhole", "btrfsusb",
                          "nfs", "cifs", "smb3", "sshfs", "ninep", "tmp", "ramfs", "cd", "cdudf", "proc",
                          "overlay", "My Disk/sub", "stack", "loop", "fusex", "udfusb"};
    for (const char* d : dirs)
        fs::create_directories(m / d);
    // A link into the removable mount, used below to show the lookup follows it before matching.
    fs::create_directory_symlink(m / "usb/rec", m / "link");

    // The root is on the fixed sda1. Ids 19 and 20 mount two filesystems on stack, and the tmpfs
    // inner lies within the ext4 fixed, to test which mount wins.
    std::string mi = Line(1, "8:1", "/", "ext4", "/dev/sda1", "shared:1") +
                     Line(2, "8:1", (m / "fixed").string(), "ext4", "/dev/sda1") +
                     Line(3, "0:51", (m / "fixed/inner").string(), "tmpfs", "tmpfs") +
                     Line(4, "8:17", (m / "usb").string(), "vfat", "/dev/sdb1") +
                     Line(5, "8:16", (m / "usbwhole").string(), "exfat", "/dev/sdb") +
                     Line(6, "0:45", (m / "btrfsusb").string(), "btrfs", "/dev/sdc1") +
                     Line(7, "0:52", (m / "nfs").string(), "nfs4", "server:/export") +
                     Line(8, "0:53", (m / "cifs").string(), "cifs", "//srv/share") +
                     Line(9, "0:54", (m / "smb3").string(), "smb3", "//srv/share") +
                     Line(10, "0:55", (m / "sshfs").string(), "fuse.sshfs", "u@h:/home/u") +
                     Line(11, "0:56", (m / "ninep").string(), "9p", "hostshare") +
                     Line(12, "0:57", (m / "tmp").string(), "tmpfs", "tmpfs") +
                     Line(13, "0:58", (m / "ramfs").string(), "ramfs", "none") +
                     Line(14, "11:0", (m / "cd").string(), "iso9660", "/dev/sr0") +
                     Line(15, "11:0", (m / "cdudf").string(), "udf", "/dev/sr0") +
                     Line(16, "0:20", (m / "proc").string(), "proc", "proc") +
                     Line(17, "0:59", (m / "overlay").string(), "overlay", "overlay") +
                     Line(18, "8:17", (m / "My Disk").string(), "ntfs3", "/dev/sdb1") +
                     Line(19, "8:1", (m / "stack").string(), "ext4", "/dev/sda1") +
                     Line(20, "0:60", (m / "stack").string(), "tmpfs", "tmpfs") +
                     Line(21, "7:0", (m / "loop").string(), "squashfs", "/dev/loop0") +
                     Line(22, "0:61", (m / "fusex").string(), "fuse.unknownfs", "whatever") +
                     Line(23, "8:17", (m / "udfusb").string(), "udf", "/dev/sdb1");
    WriteFile(t / "mountinfo", mi);
    // Reads this table and the fake tree instead of the real ones.
    DiskInfo info((t / "mountinfo").string(), sys.string());

    // Classification goes by device, not filesystem name alone: udf on the optical sr0 is CdRom
    // but on the removable sdb1 is Removable. Squashfs on loop0, whose flag is 0, is Fixed, while
    // an unrecognised fuse type or proc gives Unknown. Network types give Remote, and tmpfs and
    // ramfs give RamDisk.
    struct Case { std::string folder; DriveType expected; } cases[] = {
        {(m / "fixed/rec").string(), DriveType::Fixed},
        {(m / "fixed/inner/x").string(), DriveType::RamDisk},  // nested mount wins
        {(m / "fixed/innerx").string(), DriveType::Fixed},     // a prefix of the name is no parent
        {(m / "usb/rec").string(), DriveType::Removable},      // partition: removable of the parent disk
        {(m / "usbwhole").string(), DriveType::Removable},
        {(m / "btrfsusb").string(), DriveType::Removable},     // anonymous 0:N, found by source name
        {(m / "nfs").string(), DriveType::Remote},
        {(m / "cifs").string(), DriveType::Remote},
        {(m / "smb3").string(), DriveType::Remote},
        {(m / "sshfs").string(), DriveType::Remote},
        {(m / "ninep").string(), DriveType::Remote},
        {(m / "tmp").string(), DriveType::RamDisk},
        {(m / "ramfs").string(), DriveType::RamDisk},
        {(m / "cd").string(), DriveType::CdRom},
        {(m / "cdudf").string(), DriveType::CdRom},
        {(m / "proc").string(), DriveType::Unknown},
        {(m / "overlay").string(), DriveType::Fixed},
        {(m / "My Disk/sub").string(), DriveType::Removable},  // \040 in the mount point
        {(m / "stack").string(), DriveType::RamDisk},          // mounted over: the later line wins
        {(m / "loop").string(), DriveType::Fixed},
        {(m / "fusex").string(), DriveType::Unknown},
        {(m / "udfusb").string(), DriveType::Removable},
        {(m / "link").string(), DriveType::Removable},         // a symbolic link is followed to its mount
        {(m / "fixed/rec/").string(), DriveType::Fixed},       // trailing slash
        {(m / "missing").string(), DriveType::NoRootDir},
        {"", DriveType::NoRootDir},
    };
    for (const Case& c : cases)
        EXPECT_EQ(info.GetDriveType(c.folder), c.expected) << c.folder;

    // A mount table that cannot be read tells nothing about an existing folder.
    DiskInfo broken((t / "no-mountinfo").string(), sys.string());
    // An existing folder gives Unknown and a missing one NoRootDir, so folder existence is checked
    // apart from the table.
    EXPECT_EQ(broken.GetDriveType((m / "usb/rec").string()), DriveType::Unknown);
    EXPECT_EQ(broken.GetDriveType((m / "missing").string()), DriveType::NoRootDir);
}

TEST(DiskInfo, FreeSpaceOfRealFolder)
{
    std::string dir = testenv::MakeTempDir("space");
    DiskSpace s;
    // Needs only a folder that exists, and the figures must satisfy available <= free <= total.
    ASSERT_TRUE(DiskInfo::GetDiskFreeSpace(dir, s));
    EXPECT_GT(s.totalBytes, 0u);
    EXPECT_LE(s.freeBytes, s.totalBytes);
    EXPECT_LE(s.availableBytes, s.freeBytes);
    // Failing calls must leave the output as it was, which the 7 surviving both calls shows.
    DiskSpace untouched;
    untouched.freeBytes = 7;
    EXPECT_FALSE(DiskInfo::GetDiskFreeSpace(dir + "/does-not-exist", untouched));
    EXPECT_FALSE(DiskInfo::GetDiskFreeSpace("", untouched));
    EXPECT_EQ(untouched.freeBytes, 7u);
}

TEST(DiskInfo, RealSystemFindsTheMountOfATempFolder)
{
    std::string dir = testenv::MakeTempDir("real");
    // Default construction reads the running system's table. Any existing folder lies under some
    // mount, at least the root.
    DiskInfo info;
    MountEntry m;
    ASSERT_TRUE(info.FindMount(dir, m));
    EXPECT_FALSE(m.fsType.empty());
    EXPECT_NE(info.GetDriveType(dir), DriveType::NoRootDir);
}
