// The growable byte array under ByteArray's shared storage, which is also the
// output of the ASN.1 encoder: the platform's non-throwing array of bytes.
#pragma once

#include "platform/containers/arraynothrow.h"

typedef CArrayNoThrow<unsigned char, unsigned char const&> ByteArrayStorage;
