/*
 * Tells what kind of drive holds a folder and how much space its file system has. GetDriveType
 * checks that the folder exists, and FindMount resolves it and picks the longest mount point
 * covering it from the parsed mountinfo text. Classify then decides by file system type, by the
 * whole disk's sysfs folder from WholeDiskFolder, and finally by a list of local disk types. Free
 * space comes from statvfs alone.
 */
#include "platform/DiskInfo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Whole file through read(2), EINTR = try again; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // out is cleared only once the open succeeds, and read(2) may return fewer bytes than asked,
    // so the loop runs until it returns 0.
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool PathExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path)
{
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r)
        return {};
    std::string s(r);
    std::free(r);
    return s;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string Basename(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Dirname(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// True when mountPoint is "/" or equals path or is a parent folder of it.
bool MountHolds(const std::string& mountPoint, const std::string& path)
{
    // Root needs its own case: with mountPoint "/" and path "/home", the test below would look at
    // path[1], which is 'h', not '/'.
    if (mountPoint == "/")
        return !path.empty() && path[0] == '/';
    if (path.compare(0, mountPoint.size(), mountPoint) != 0)
        return false;
    // The prefix must end at a path component, so /mnt/usb holds /mnt/usb/a but not /mnt/usb2.
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

bool OneOf(const std::string& s, std::initializer_list<const char*> list)
{
    return std::any_of(list.begin(), list.end(), [&](const char* x) { return s == x; });
}

bool IsNetworkFs(const std::string& t)
{
    return OneOf(t, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs",
                     "lustre", "davfs", "sshfs", "fuse.sshfs", "fuse.glusterfs", "fuse.ceph",
                     "fuse.rclone", "fuse.s3fs", "fuse.davfs2", "fuse.curlftpfs", "fuse.smbnetfs"});
}

bool IsRamFs(const std::string& t) { return OneOf(t, {"tmpfs", "ramfs"}); }

// Local disk file systems that may show no block device of their own in mountinfo
// (overlay in containers, zfs datasets, btrfs subvolumes on an anonymous device number).
bool IsLocalDiskFs(const std::string& t)
{
    return OneOf(t, {"overlay", "zfs", "btrfs", "bcachefs", "xfs", "ext2", "ext3", "ext4", "f2fs",
                     "jfs", "reiserfs", "nilfs2"});
}

}  // namespace

DiskInfo::DiskInfo(std::string mountInfoPath, std::string sysRoot)
    : m_mountInfoPath(std::move(mountInfoPath)), m_sysRoot(std::move(sysRoot))
{
}

std::string DiskInfo::UnescapeField(const std::string& field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // Only a backslash followed by three octal digits, the first 0..3 so that the value fits a
        // byte, is an escape; \040 gives 0*64+4*8+0 = 32, a space. Anything else is copied as it
        // is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<MountEntry> DiskInfo::ParseMountInfo(const std::string& text)
{
    std::vector<MountEntry> result;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;

        std::vector<std::string> fields;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ')
                ++i;
            size_t j = line.find(' ', i);
            if (j == std::string::npos)
                j = line.size();
            if (j > i)
                fields.push_back(line.substr(i, j - i));
            i = j;
        }
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        if (fields.size() < 9)
            continue;
        // The optional fields from index 6 vary in number; the lone "-" ends them, with the type
        // and source after it. Lines without both are dropped.
        size_t sep = 6;
        while (sep < fields.size() && fields[sep] != "-")
            ++sep;
        if (sep + 2 >= fields.size())
            continue;
        MountEntry m;
        m.majorMinor = fields[2];
        m.mountPoint = UnescapeField(fields[4]);
        m.fsType = UnescapeField(fields[sep + 1]);
        m.source = UnescapeField(fields[sep + 2]);
        if (m.mountPoint.empty() || m.mountPoint[0] != '/')
            continue;
        result.push_back(std::move(m));
    }
    return result;
}

bool DiskInfo::FindMount(const std::string& folder, MountEntry& mount) const
{
    if (folder.empty())
        return false;
    // Links are resolved first, so a link into another mount is judged by where it leads; a path
    // that cannot be resolved fails.
    std::string path = RealPath(folder);
    if (path.empty())
        return false;
    std::string text;
    if (!ReadWholeFile(m_mountInfoPath, text))
        return false;
    const MountEntry* best = nullptr;
    std::vector<MountEntry> mounts = ParseMountInfo(text);
    for (const MountEntry& m : mounts) {
        // The >= lets a later line of equal length replace an earlier one. best points into
        // mounts, so it is copied out before mounts is destroyed.
        if (MountHolds(m.mountPoint, path) && (!best || m.mountPoint.size() >= best->mountPoint.size()))
            best = &m;
    }
    if (!best)
        return false;
    mount = *best;
    return true;
}

std::string DiskInfo::WholeDiskFolder(const MountEntry& mount) const
{
    std::string dev;
    // The device number is the surest way in; btrfs and the like show an anonymous 0:N there,
    // so the source device's name is the second way.
    if (!mount.majorMinor.empty() && mount.majorMinor.rfind("0:", 0) != 0)
        dev = RealPath(m_sysRoot + "/dev/block/" + mount.majorMinor);
    // The source is resolved first so that a link under /dev leads to the kernel's device name;
    // "." and ".." are refused because they would leave class/block.
    if (dev.empty() && mount.source.rfind("/dev/", 0) == 0) {
        std::string name = Basename(RealPath(mount.source));
        if (name.empty())
            name = Basename(mount.source);
        if (!name.empty() && name != "." && name != "..")
            dev = RealPath(m_sysRoot + "/class/block/" + name);
    }
    if (dev.empty())
        return {};
    // A partition lies inside the folder of its disk.
    if (PathExists(dev + "/partition"))
        dev = Dirname(dev);
    // For example, a path ending in sda/sda1 becomes the folder ending in sda, whose name and
    // removable file describe the disk.
    return dev;
}

DriveType DiskInfo::Classify(const MountEntry& mount) const
{
    const std::string& t = mount.fsType;
    // Type checks come first, because RAM, network and ISO mounts have no block device to look at.
    if (IsRamFs(t))
        return DriveType::RamDisk;
    if (IsNetworkFs(t))
        return DriveType::Remote;
    if (t == "iso9660")
        return DriveType::CdRom;
    std::string disk = WholeDiskFolder(mount);
    if (!disk.empty()) {
        // A disk whose kernel name starts with "sr" counts as optical; one whose removable file
        // reads 1 counts as removable; any other block device counts as fixed.
        if (Basename(disk).rfind("sr", 0) == 0)
            return DriveType::CdRom;
        std::string removable;
        if (ReadWholeFile(disk + "/removable", removable) && Trim(removable) == "1")
            return DriveType::Removable;
        return DriveType::Fixed;
    }
    if (IsLocalDiskFs(t))
        return DriveType::Fixed;
    return DriveType::Unknown;
}

DriveType DiskInfo::GetDriveType(const std::string& folder) const
{
    if (folder.empty() || !PathExists(folder))
        return DriveType::NoRootDir;
    MountEntry m;
    if (!FindMount(folder, m)) {
        // The folder exists: only the mount table failed us.
        std::string probe;
        // FindMount also fails when the table cannot be read. Reading it again separates the
        // cases: a readable table gives NoRootDir, and an unreadable one gives Unknown.
        return ReadWholeFile(m_mountInfoPath, probe) ? DriveType::NoRootDir : DriveType::Unknown;
    }
    return Classify(m);
}

bool DiskInfo::GetDiskFreeSpace(const std::string& folder, DiskSpace& space)
{
    if (folder.empty())
        return false;
    struct statvfs st;
    int rc;
    do {
        rc = ::statvfs(folder.c_str(), &st);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return false;
    // The block counts are in units of f_frsize, with f_bsize used when that is 0; for example,
    // 1000 blocks of 4096 give 4096000 bytes, multiplied in 64 bits.
    const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    space.totalBytes = static_cast<uint64_t>(st.f_blocks) * unit;
    space.freeBytes = static_cast<uint64_t>(st.f_bfree) * unit;
    space.availableBytes = static_cast<uint64_t>(st.f_bavail) * unit;
    return true;
}
