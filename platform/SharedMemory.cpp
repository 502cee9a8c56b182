#include "platform/SharedMemory.h"

#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

TSharedMemory::~TSharedMemory()
{
    Close();
}

bool TSharedMemory::Create(const std::string& posixName, std::size_t size)
{
    Close();
    if (size == 0)
        return false;

    int fd = ::shm_open(posixName.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    // A block left behind keeps the mode it was made with; fchmod also fails
    // for a block of another user, which we must not write into.
    void* data = MAP_FAILED;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0)
        data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    std::memset(data, 0, size);
    fd_ = fd;
    data_ = data;
    size_ = size;
    name_ = posixName;
    return true;
}

void TSharedMemory::Close()
{
    if (data_ != nullptr)
        ::munmap(data_, size_);
    if (fd_ >= 0) {
        ::close(fd_);
        ::shm_unlink(name_.c_str());
    }
    fd_ = -1;
    data_ = nullptr;
    size_ = 0;
    name_.clear();
}
