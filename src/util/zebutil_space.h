// zebutil: disk space and file identity for the storage layer, on files the
// engine already holds open (its data file's descriptor or handle).
//
// The engine writes its data file through a writable memory map and grows the
// file with a size change alone, which on POSIX leaves the new region without
// disk blocks: a page the file system cannot back on a full disk kills the
// writer with SIGBUS instead of failing a write. Reserving the blocks ahead of
// the growth turns a full disk into an ordinary error before the engine
// touches a page. Like the rest of zebutil these never log and never throw.
#pragma once

#include <cstdint>
#include <string>

#include "util/sys_result.h"

namespace zebutil {

// An open file of the engine: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = intptr_t;

// The size in bytes of the open file, or -1 when it cannot be read.
int64_t openFileSize(FileHandle file);

// Gives the open file disk blocks for its first `end` bytes without changing
// its size: blocks past the end stay reserved and serve a later extension of
// the file. 0 when done, else the system's error code (ENOSPC on a full file
// system, EDQUOT past a quota). A file system that cannot reserve blocks
// this way answers 0: it has no sparse growth to guard against either, or
// nothing here could help it. On Windows the system allocates a file's
// blocks when its size grows, so this is 0 there.
int reserveFileBlocks(FileHandle file, uint64_t end);

// Whether pages of files in folder may be written through a writable shared
// map: false where a rewrite of a page needs new disk blocks that no
// reservation can hold for it (copy-on-write file systems such as btrfs),
// or where the pages are memory that a full file system refuses at the
// first touch (tmpfs). There a full disk kills a writer through its map
// (SIGBUS), while written with pwrite it is an error code. True elsewhere
// (and on Windows, whose system backs a file's size when it grows).
bool mapWritesSafe(const char* folder);
// The file system kind of folder, for the logs ("ext4", "xfs", "btrfs",
// "tmpfs", or the type number in hex).
std::string fileSystemName(const char* folder);

// Gives the file at path (created with mode when missing, never through a
// link) disk blocks for its first `bytes` bytes without changing its size,
// as reserveFileBlocks does; the failed call (the open or the reservation)
// with the system's code otherwise.
SysResult reserveFileBlocksAt(const char* path, uint64_t bytes, int mode);

// True when the file at path is not empty and has disk blocks for all of its
// size (a file in use for a while), so that writing its pages through a map
// needs no new block. False when it cannot be asked (and on Windows never
// asked: true).
bool hasBlocksForItsSize(const char* path);

// True for the codes reserveFileBlocks gives when the disk (or the user's
// share of it) is full: waiting for space may cure them.
bool isNoSpaceError(int code);

// Identifies the file at path (not following a final link): the same
// identity means the same file, one that was replaced by a copy has
// another. Empty when path cannot be read. Two texts compare for equality.
std::string fileIdentity(const char* path);

}  // namespace zebutil
