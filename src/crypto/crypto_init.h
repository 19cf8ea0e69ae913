// crypto_init.h: the encryption services the boot calls: the encryptor registry.
// Design: crypto/README.md.
#pragma once

void init_encryptor_mgr();
