// Drive type and free space of the file system that holds a folder (mountinfo, sysfs, statvfs); any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Kinds of drive, numbered like the Windows DRIVE_* values the rest of the program thinks in.
enum class DriveType : int {
    Unknown = 0,    // mounted, but nothing says what it is (proc, sysfs, an unknown FUSE file system)
    NoRootDir = 1,  // the folder does not exist or no mount holds it
    Removable = 2,  // a block device whose disk says removable = 1 (USB stick, card reader)
    Fixed = 3,      // a local disk
    Remote = 4,     // a network file system
    CdRom = 5,      // an optical disc
    RamDisk = 6,    // tmpfs, ramfs
};

// One line of /proc/self/mountinfo, with the escapes (\040 and the like) undone.
struct MountEntry {
    std::string majorMinor;  // "8:1"
    std::string mountPoint;  // "/media/u/USB STICK"
    std::string fsType;      // "ext4", "fuse.sshfs"
    std::string source;      // "/dev/sdb1", "server:/export"
};

// Sizes of a file system in bytes.
struct DiskSpace {
    uint64_t totalBytes = 0;      // f_blocks * f_frsize
    uint64_t freeBytes = 0;       // f_bfree * f_frsize: every free byte, the root reserve included
    uint64_t availableBytes = 0;  // f_bavail * f_frsize: what an ordinary user can still write
};

class DiskInfo {
public:
    // The defaults read the running system; tests pass a fake mountinfo file and a fake /sys tree.
    explicit DiskInfo(std::string mountInfoPath = "/proc/self/mountinfo", std::string sysRoot = "/sys");

    // Type of the drive that holds folder (an existing path; symbolic links are resolved first).
    DriveType GetDriveType(const std::string& folder) const;
    // The mount that holds folder: the longest mount point that is a prefix of the resolved path
    // (the later line wins on a tie, it is mounted over the earlier one). False when the folder
    // does not exist or the mount table cannot be read.
    bool FindMount(const std::string& folder, MountEntry& mount) const;
    // Classifies a mount by its file system type and its block device.
    DriveType Classify(const MountEntry& mount) const;

    // statvfs of the folder itself; false when it fails.
    static bool GetDiskFreeSpace(const std::string& folder, DiskSpace& space);

    static std::vector<MountEntry> ParseMountInfo(const std::string& text);
    // Undoes the octal escapes of a mountinfo field ("\040" = space, "\134" = backslash).
    static std::string UnescapeField(const std::string& field);

private:
    // The sysfs folder of the whole disk behind a mount, empty when there is no block device.
    std::string WholeDiskFolder(const MountEntry& mount) const;
    std::string m_mountInfoPath;
    std::string m_sysRoot;
};
