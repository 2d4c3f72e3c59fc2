// Enumeration of listing files, one entry per call.
//
// Each call opens the file, reads one window of bytes at the caller's cursor, finds the next entry
// by tag search, copies its fields into the caller's area (never past outSize), moves the cursor
// fifty bytes past the entry's opening tag and closes the file again. Nothing stays open between
// calls, so a caller may stop at any time.
#include "cloud/cloud.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/lasterror.h"

namespace {

// Window sizes, in bytes before the terminator.
const DWORD kWindowQueues = 1024;  // SqsFindQueue, SnsFindTopic, SnsFindSubscriptions
const DWORD kWindowKeys = 2000;    // FindFirstFileInBucket
const DWORD kWindowBuckets = 500;  // FindFirstBucket

// The cursor moves this far past the start of an entry's opening tag, whatever the entry's length:
// the next search starts inside the current entry, behind its opening tag.
const DWORD kCursorStep = 50;

// A field found in the window: its text, and where its opening tag starts (the cursor's step is
// counted from there).
struct Field {
  const char* tag;
  const char* text;
  DWORD length;
};

// Finds open, then close after it, searching from `from`. False when either tag is missing.
bool FindField(const char* from, const char* open, const char* close, Field* field) {
  if (!FindBetween(from, open, close, &field->text, &field->length, NULL)) return false;
  field->tag = field->text - strlen(open);
  return true;
}

// Room left in the caller's area (at least 1 byte, kept for the terminator).
DWORD Room(const char* out, DWORD outSize) { return outSize - 1 - (DWORD)strlen(out); }

void Append(LPSTR out, DWORD outSize, const char* text) {
  AppendCut(out, outSize, text, (DWORD)strlen(text));
}
void Append(LPSTR out, DWORD outSize, const Field& field) {
  AppendCut(out, outSize, field.text, field.length);
}

enum WindowState { kWindowFailed, kWindowEmpty, kWindowFilled };

// Reads the window at the cursor: steps 3 to 7 of every enumeration export. The file is opened
// and closed here; at the end of the data the cursor is set back to 0.
WindowState ReadWindow(LPCSTR fileName, DWORD fileSize, DWORD* cursor, char* window,
                       DWORD windowSize) {
  // Read byte for byte: the cursor and the file size are offsets into the file as written.
  FILE* file = fopen(fileName, "rb");
  if (file == NULL) return kWindowFailed;
  if (*cursor >= fileSize - 1) {
    *cursor = 0;
    fclose(file);
    return kWindowFailed;
  }
  if (*cursor > static_cast<DWORD>(LONG_MAX) ||
      fseek(file, static_cast<long>(*cursor), SEEK_SET) != 0) {
    fclose(file);
    return kWindowFailed;
  }
  DWORD want = fileSize - *cursor;
  if (want > windowSize) want = windowSize;
  size_t got = fread(window, 1, want, file);
  (void)got;  // a short read leaves the zeroed rest of the window, which ends every search
  fclose(file);
  return window[0] == '\0' ? kWindowEmpty : kWindowFilled;
}

// The window: windowSize bytes and a terminator, zeroed. Null with 8 when it cannot be had.
char* NewWindow(DWORD windowSize) { return static_cast<char*>(NewArea(windowSize + 1)); }

bool Present(LPCSTR text) { return text != NULL && text[0] != '\0'; }

void AdvanceCursor(DWORD* cursor, const char* window, const Field& field) {
  *cursor += static_cast<DWORD>(field.tag - window) + kCursorStep;
}

// One-field entries: SqsFindQueue and SnsFindTopic. The field is cut to outSize - 1 bytes.
BOOL FindSingleField(LPCSTR fileName, LPSTR out, DWORD outSize, DWORD* cursor, DWORD fileSize,
                     const char* open, const char* close) {
  if (out != NULL && outSize != 0) out[0] = '\0';
  if (!Present(fileName) || out == NULL || outSize == 0 || cursor == NULL || fileSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char* window = NewWindow(kWindowQueues);
  if (window == NULL) return FALSE;
  BOOL result = FALSE;
  WindowState state = ReadWindow(fileName, fileSize, cursor, window, kWindowQueues);
  Field field;
  if (state == kWindowEmpty) {
    result = TRUE;
  } else if (state == kWindowFilled && FindField(window, open, close, &field)) {
    Append(out, outSize, field);
    AdvanceCursor(cursor, window, field);
    result = TRUE;
  }
  FreeArea(window);
  return result;
}

}  // namespace

BOOL SqsFindQueue(LPCSTR fileName, LPSTR out, DWORD outSize, DWORD* cursor, DWORD fileSize) {
  return FindSingleField(fileName, out, outSize, cursor, fileSize, "<QueueUrl>", "</QueueUrl>");
}

BOOL SnsFindTopic(LPCSTR fileName, LPSTR out, DWORD outSize, DWORD* cursor, DWORD fileSize) {
  return FindSingleField(fileName, out, outSize, cursor, fileSize, "<TopicArn>", "</TopicArn>");
}

BOOL SnsFindSubscriptions(LPCSTR fileName, LPSTR out, DWORD outSize, DWORD* cursor,
                          DWORD fileSize) {
  if (out != NULL && outSize != 0) out[0] = '\0';
  if (!Present(fileName) || out == NULL || outSize == 0 || cursor == NULL || fileSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char* window = NewWindow(kWindowQueues);
  if (window == NULL) return FALSE;
  BOOL result = FALSE;
  WindowState state = ReadWindow(fileName, fileSize, cursor, window, kWindowQueues);
  Field protocol, arn, endpoint;
  if (state == kWindowEmpty) {
    result = TRUE;
  } else if (state == kWindowFilled && FindField(window, "<Protocol>", "</Protocol>", &protocol)) {
    Append(out, outSize, protocol);
    AdvanceCursor(cursor, window, protocol);
    // From here on the cursor has moved past the entry's opening tag; a missing field or a full
    // area ends the call with 0 all the same.
    if (Room(out, outSize) != 0) {
      Append(out, outSize, ",");
      if (FindField(protocol.text, "<SubscriptionArn>", "</SubscriptionArn>", &arn)) {
        Append(out, outSize, arn);
        if (FindField(arn.text, "<Endpoint>", "</Endpoint>", &endpoint) &&
            Room(out, outSize) != 0) {
          Append(out, outSize, ";");
          if (Room(out, outSize) != 0) {
            Append(out, outSize, endpoint);
            result = TRUE;
          }
        }
      }
    }
  }
  FreeArea(window);
  return result;
}

BOOL FindFirstFileInBucket(LPCSTR fileName, DWORD fileSize, LPSTR out, DWORD outSize,
                           DWORD* cursor) {
  if (out != NULL && outSize != 0) out[0] = '\0';
  if (!Present(fileName) || fileSize == 0 || out == NULL || outSize == 0 || cursor == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char* window = NewWindow(kWindowKeys);
  if (window == NULL) return FALSE;
  BOOL result = FALSE;
  WindowState state = ReadWindow(fileName, fileSize, cursor, window, kWindowKeys);
  Field key, size;
  if (state == kWindowEmpty) {
    result = TRUE;
  } else if (state == kWindowFilled && FindField(window, "<Key>", "</Key>", &key)) {
    Append(out, outSize, key);
    Append(out, outSize, ":");
    AdvanceCursor(cursor, window, key);
    if (FindField(key.text, "<Size>", "</Size>", &size)) {
      Append(out, outSize, size);
      Append(out, outSize, "\r\n");
      result = TRUE;
    }
  }
  FreeArea(window);
  return result;
}

BOOL FindFirstBucket(LPCSTR fileName, DWORD fileSize, LPSTR out, DWORD outSize, DWORD* cursor) {
  // This export checks before it empties out.
  if (!Present(fileName) || fileSize == 0 || out == NULL || outSize == 0 || cursor == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  out[0] = '\0';
  char* window = NewWindow(kWindowBuckets);
  if (window == NULL) return FALSE;
  BOOL result = FALSE;
  WindowState state = ReadWindow(fileName, fileSize, cursor, window, kWindowBuckets);
  Field name, created;
  if (state == kWindowEmpty) {
    result = TRUE;
  } else if (state == kWindowFilled && FindField(window, "<Name>", "</Name>", &name)) {
    Append(out, outSize, name);
    AdvanceCursor(cursor, window, name);
    Append(out, outSize, ":");
    if (FindField(name.text, "<CreationDate>", "</CreationDate>", &created)) {
      Append(out, outSize, created);
      result = TRUE;
    }
  }
  FreeArea(window);
  return result;
}
