/*
 * Returns the presentation manifest digest fixed at build time.
 */
#include "core/local/VarrowNativePresentationContract.h"

namespace varrow {

QString VarrowNativePresentationContract::manifestDigest()
{
    return QStringLiteral(VARROW_PRESENTATION_MANIFEST_DIGEST);
}

} // namespace varrow
