// A file layer for SQLite that fails the Nth write, sync or lock, the way
// SQLite's own tests inject I/O faults. While it lives it is the default VFS
// of the process, so every connection opened meanwhile (the settings store's
// own included) goes through it; it forwards everything else to the VFS it
// replaced and puts that one back when it goes.
//
// "Lock" counts the locks a writer takes: a database lock of RESERVED or
// stronger, and an exclusive lock of the WAL index (what BEGIN IMMEDIATE
// takes in WAL mode).
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace sqlitefault {

enum class Op { Write, Sync, Lock };

class FaultyFileLayer {
public:
    FaultyFileLayer() {
        real_ = sqlite3_vfs_find(nullptr);
        if (real_ == nullptr || current_ != nullptr) throw std::runtime_error("no default VFS to wrap");
        current_ = this;
        vfs_ = *real_;
        vfs_.zName = "quorvel-faulty";
        vfs_.pNext = nullptr;
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.xOpen = &open;
        vfs_.pAppData = this;
        if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) throw std::runtime_error("cannot register the faulty VFS");
    }
    ~FaultyFileLayer() {
        sqlite3_vfs_register(real_, 1);
        sqlite3_vfs_unregister(&vfs_);
        current_ = nullptr;
    }
    FaultyFileLayer(const FaultyFileLayer&) = delete;
    FaultyFileLayer& operator=(const FaultyFileLayer&) = delete;

    // Fails the `n`th operation of kind `op` from now on (n from 1), once.
    void failAt(Op op, int n) {
        op_ = op;
        failAt_ = n;
        seen_ = 0;
        hit_ = false;
    }
    void disarm() { failAt_ = 0; }
    // Whether the armed failure happened, and how many operations of the
    // armed kind were seen since it was armed.
    bool hit() const { return hit_; }
    int seen() const { return seen_; }

private:
    struct File {
        sqlite3_file base;   // what SQLite sees: our methods
        sqlite3_file* real;  // the wrapped file, stored right after this struct
    };

    // True when this operation is the one to fail.
    bool failNow(Op op) {
        if (failAt_ == 0 || op != op_) return false;
        if (++seen_ != failAt_) return false;
        hit_ = true;
        failAt_ = 0;
        return true;
    }

    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
    static const sqlite3_io_methods* m(sqlite3_file* f) { return real(f)->pMethods; }

    static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        auto* self = static_cast<FaultyFileLayer*>(vfs->pAppData);
        auto* f = reinterpret_cast<File*>(file);
        f->base.pMethods = nullptr;
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        std::memset(f->real, 0, static_cast<std::size_t>(self->real_->szOsFile));
        const int rc = self->real_->xOpen(self->real_, name, f->real, flags, outFlags);
        if (f->real->pMethods != nullptr) f->base.pMethods = &kMethods;
        return rc;
    }

    static int close(sqlite3_file* f) { return m(f)->xClose(real(f)); }
    static int read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
        return m(f)->xRead(real(f), buf, amount, offset);
    }
    static int write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
        if (current_->failNow(Op::Write)) return SQLITE_IOERR_WRITE;
        return m(f)->xWrite(real(f), buf, amount, offset);
    }
    static int truncate(sqlite3_file* f, sqlite3_int64 size) { return m(f)->xTruncate(real(f), size); }
    static int sync(sqlite3_file* f, int flags) {
        if (current_->failNow(Op::Sync)) return SQLITE_IOERR_FSYNC;
        return m(f)->xSync(real(f), flags);
    }
    static int fileSize(sqlite3_file* f, sqlite3_int64* size) { return m(f)->xFileSize(real(f), size); }
    static int lock(sqlite3_file* f, int level) {
        if (level >= SQLITE_LOCK_RESERVED && current_->failNow(Op::Lock)) return SQLITE_IOERR_LOCK;
        return m(f)->xLock(real(f), level);
    }
    static int unlock(sqlite3_file* f, int level) { return m(f)->xUnlock(real(f), level); }
    static int checkReservedLock(sqlite3_file* f, int* out) { return m(f)->xCheckReservedLock(real(f), out); }
    static int fileControl(sqlite3_file* f, int op, void* arg) { return m(f)->xFileControl(real(f), op, arg); }
    static int sectorSize(sqlite3_file* f) { return m(f)->xSectorSize(real(f)); }
    static int deviceCharacteristics(sqlite3_file* f) { return m(f)->xDeviceCharacteristics(real(f)); }
    static int shmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
        return m(f)->xShmMap(real(f), region, size, extend, out);
    }
    static int shmLock(sqlite3_file* f, int offset, int n, int flags) {
        if ((flags & SQLITE_SHM_LOCK) != 0 && (flags & SQLITE_SHM_EXCLUSIVE) != 0 && current_->failNow(Op::Lock)) {
            return SQLITE_IOERR_LOCK;
        }
        return m(f)->xShmLock(real(f), offset, n, flags);
    }
    static void shmBarrier(sqlite3_file* f) { m(f)->xShmBarrier(real(f)); }
    static int shmUnmap(sqlite3_file* f, int deleteFlag) { return m(f)->xShmUnmap(real(f), deleteFlag); }
    static int fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
        return m(f)->xFetch(real(f), offset, amount, out);
    }
    static int unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) { return m(f)->xUnfetch(real(f), offset, p); }

    // Version 3 like the unix files it wraps (memory-mapped reads included).
    static constexpr sqlite3_io_methods kMethods = {
        .iVersion = 3,
        .xClose = &close,
        .xRead = &read,
        .xWrite = &write,
        .xTruncate = &truncate,
        .xSync = &sync,
        .xFileSize = &fileSize,
        .xLock = &lock,
        .xUnlock = &unlock,
        .xCheckReservedLock = &checkReservedLock,
        .xFileControl = &fileControl,
        .xSectorSize = &sectorSize,
        .xDeviceCharacteristics = &deviceCharacteristics,
        .xShmMap = &shmMap,
        .xShmLock = &shmLock,
        .xShmBarrier = &shmBarrier,
        .xShmUnmap = &shmUnmap,
        .xFetch = &fetch,
        .xUnfetch = &unfetch,
    };

    static inline FaultyFileLayer* current_ = nullptr;
    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    Op op_ = Op::Write;
    int failAt_ = 0;
    int seen_ = 0;
    bool hit_ = false;
};

}  // namespace sqlitefault
