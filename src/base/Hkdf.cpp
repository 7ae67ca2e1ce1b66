/*
 * Derives key bytes with OpenSSL's HKDF key-derivation object. It fetches the algorithm, makes a
 * context, lists the digest, key, salt and info as a parameter array, and derives into a new
 * buffer. The unique_ptr deleters free the algorithm and the context on every return and throw,
 * and every failure, a non-positive length included, is thrown as CryptoError.
 */
#include "base/Hkdf.h"

#include "base/CryptoError.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <vector>

namespace varrow::crypto {

namespace {

struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// OSSL_PARAM takes non-const pointers but only reads from them.
void* input(const QByteArray& data)
{
    return const_cast<char*>(data.constData());
}

} // namespace

QByteArray hkdfSha256(const QByteArray& inputKeyMaterial, const QByteArray& salt,
                      const QByteArray& info, qsizetype length)
{
    // A null library context and property query take OpenSSL's defaults; if the fetch fails, the
    // context stays null and the check below throws.
    const std::unique_ptr<EVP_KDF, KdfFree> kdf(
        EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    const std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(kdf ? EVP_KDF_CTX_new(kdf.get())
                                                                   : nullptr);
    if (!context || length <= 0) {
        throw CryptoError(QStringLiteral("HKDF-SHA256"));
    }
    // A writable array because the parameter constructor takes char*; the size 0 makes OpenSSL
    // measure the string itself.
    char digest[] = "SHA256";
    // An absent salt is HashLen zero bytes and an absent info is empty (RFC 5869), which is what
    // empty ones mean; OpenSSL refuses zero-length parameters, so they are left out.
    std::vector<OSSL_PARAM> parameters{
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, input(inputKeyMaterial),
                                          std::size_t(inputKeyMaterial.size())),
    };
    if (!salt.isEmpty()) {
        parameters.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, input(salt),
                                                               std::size_t(salt.size())));
    }
    if (!info.isEmpty()) {
        parameters.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, input(info),
                                                               std::size_t(info.size())));
    }
    // The end entry marks where the list stops; the vector and the byte arrays it points into live
    // until after the derive call.
    parameters.push_back(OSSL_PARAM_construct_end());
    QByteArray output(length, Qt::Uninitialized);
    if (EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(output.data()),
                       std::size_t(output.size()), parameters.data()) != 1) {
        throw CryptoError(QStringLiteral("HKDF-SHA256"));
    }
    return output;
}

} // namespace varrow::crypto
