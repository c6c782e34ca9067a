// Open-file-description locks on byte 0, shared by the POSIX platform files
// that guard a store across processes (the recovery lock, the process
// marker). The kernel drops them with the last descriptor of the open file
// description, so a holder that dies releases them.
#pragma once

namespace zebutil {

// fcntl(fd, command, {type, byte 0}) with command F_OFD_SETLK or
// F_OFD_SETLKW and type F_RDLCK, F_WRLCK or F_UNLCK; retried on EINTR.
bool ofdLockByte0(int fd, short type, int command);
// The same on byte n.
bool ofdLockByte(int fd, long n, short type, int command);

}  // namespace zebutil
