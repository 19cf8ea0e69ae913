// crypto_init_interim.cpp: the encryptor registry's start, until encryptors exist.
#include "crypto/crypto_init.h"

// interim: the encryptor registry ("SARVIK.ENC") is not built
void init_encryptor_mgr() {}
