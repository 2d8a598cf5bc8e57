#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "roots.h"
#include "ws/ws.h"

using namespace vorlek;

TEST(SystemRoots, TheRootStoreReachesOpenSSL) {
    X509_STORE* store = X509_STORE_new();
    int added = loadSystemRoots(store);
    // Windows (and Wine, from the host's CA list) ship well over a hundred.
    EXPECT_GT(added, 20);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), added);
    // Loading again keeps one copy of each and leaves no error behind.
    loadSystemRoots(store);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), added);
    EXPECT_EQ(ERR_peek_error(), 0u);
    X509_STORE_free(store);

    EXPECT_FALSE(ws::systemRoots);
    installSystemRoots();
    ASSERT_TRUE(ws::systemRoots);
    X509_STORE* viaHook = X509_STORE_new();
    ws::systemRoots(viaHook);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(viaHook)), added);
    X509_STORE_free(viaHook);
}
