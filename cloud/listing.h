// Enumeration of listing files: the listing operations append the services' XML replies to a
// local file; these exports walk such a file one entry per call with a byte cursor that the
// caller keeps between calls (0 to begin; set back to 0 at the end of the file).
//
// Results: 1 with a non-empty out (an entry, the cursor moved), 1 with an empty out (nothing
// could be read at the cursor: stop), 0 (the enumeration is over or failed).
#ifndef KV_CLOUD_LISTING_H
#define KV_CLOUD_LISTING_H

#include "cloud/exports.h"

KV_CLOUD_API BOOL SqsFindQueue(LPCSTR fileName, LPSTR out, DWORD outSize, DWORD* cursor,
                               DWORD fileSize);
KV_CLOUD_API BOOL SnsFindTopic(LPCSTR fileName, LPSTR out, DWORD outSize, DWORD* cursor,
                               DWORD fileSize);
KV_CLOUD_API BOOL SnsFindSubscriptions(LPCSTR fileName, LPSTR out, DWORD outSize, DWORD* cursor,
                                       DWORD fileSize);
KV_CLOUD_API BOOL FindFirstFileInBucket(LPCSTR fileName, DWORD fileSize, LPSTR out, DWORD outSize,
                                        DWORD* cursor);
KV_CLOUD_API BOOL FindFirstBucket(LPCSTR fileName, DWORD fileSize, LPSTR out, DWORD outSize,
                                  DWORD* cursor);

#endif
