// encryptor_dir.h: a fresh encryptor registry in a temporary catalog folder for one test:
// "/CATA" maps to <root>/CATA, the registry is emptied and loaded (so a missing file makes
// the default), and everything is put back and removed at the end.
#pragma once
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/base/memctx.h"
#include "crypto/crypto_init.h"
#include "crypto/encryptor_int.h"
#include "types/seams/mount_paths.h"

struct EncryptorDir {
    std::string root;
    const MountPathOps* saved_mounts;

    static std::string& mapped_root() {
        static std::string r;
        return r;
    }
    static char* map_path(const char* path) {
        if (strncmp(path, "/CATA", 5) != 0 || (path[5] && path[5] != '/')) return nullptr;
        return mc_strdup(curr_mem(), (mapped_root() + path).c_str());
    }
    static void no_folders(void (*)(void*, const char*), void*) {}
    static constexpr MountPathOps ops = {map_path, no_folders};

    // load: false leaves the registry empty and unloaded (a test writes the file first).
    explicit EncryptorDir(bool load = true) {
        char tmpl[] = "/tmp/sv-enc-XXXXXX";
        root = mkdtemp(tmpl);
        mkdir((root + "/CATA").c_str(), 0700);
        mapped_root() = root;
        saved_mounts = mount_path_ops;
        mount_path_ops = &ops;
        test_reset_encryptors();
        if (load) init_encryptor_mgr();
    }
    ~EncryptorDir() {
        test_reset_encryptors();
        mount_path_ops = saved_mounts;
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string file() const { return root + "/CATA/SARVIK.ENC"; }
};
