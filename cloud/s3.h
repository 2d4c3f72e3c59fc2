// S3 operations: move files between the device and S3 buckets, manage buckets and keys, and list
// one bucket or all buckets into a local file (enumerated with FindFirstFileInBucket and
// FindFirstBucket). Paths are "/" + bucket, optionally followed by "/" + key.
#ifndef KV_CLOUD_S3_H
#define KV_CLOUD_S3_H

#include "cloud/exports.h"

// Progress of a transfer: (bytes done, bytes in total), called on the caller's thread between
// two chunks.
typedef void (*S3ProgressRoutine)(INT done, INT total);

KV_CLOUD_API BOOL S3UploadFile(S3Handle* handle, LPCSTR localFile, DWORD length, LPCSTR path,
                               DWORD* remaining, S3ProgressRoutine progress);
KV_CLOUD_API BOOL S3DownloadFile(S3Handle* handle, LPCSTR path, LPCSTR localFile, INT total,
                                 INT* received, S3ProgressRoutine progress);
KV_CLOUD_API BOOL S3DeleteFile(S3Handle* handle, LPCSTR path);
KV_CLOUD_API BOOL S3RemoveDirectory(S3Handle* handle, LPCSTR path);
KV_CLOUD_API BOOL S3MakeDirectory(S3Handle* handle, LPCSTR path);
KV_CLOUD_API BOOL S3ListBucket(S3Handle* handle, LPCSTR path, LPCSTR fileName, INT* size);
KV_CLOUD_API BOOL S3ListAllBuckets(S3Handle* handle, DWORD ignored, LPCSTR fileName, INT* size);

#endif
