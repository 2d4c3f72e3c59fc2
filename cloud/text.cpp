// Working areas, and bounded texts: building request texts in fixed areas, and taking texts out of replies by tag
// search into the caller's areas without overrunning them.
#include <string.h>

#include "cloud/cloud.h"
#include "platform/heap.h"

// A request text starts with TextBegin and grows by appends. The first piece that does not fit
// turns ok to FALSE, and later appends then do nothing, so one check of ok at the end covers the
// whole text. For replies, FindBetween points into the text without copying, and CopyCut or
// AppendCut moves the bytes out, shortening where the builder would refuse.
void* NewArea(DWORD size) {
  void* area = LocalAlloc(LPTR, size);
  if (!area) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return area;
}

void FreeArea(void* area) {
  if (area) LocalFree(area);
}

void TextBegin(TextBuilder* b, char* area, DWORD capacity) {
  b->area = area;
  b->capacity = capacity;
  b->length = 0;
  b->ok = area && capacity ? TRUE : FALSE;
  if (b->ok) area[0] = 0;
}

void TextAppendN(TextBuilder* b, const char* text, DWORD n) {
  if (!b->ok) return;
  // length stays below capacity, so the subtraction cannot wrap: with capacity 10 and length 7, n
  // = 2 fits and n = 3 is refused whole.
  if (n >= b->capacity - b->length) {  // the terminator needs a byte too
    b->ok = FALSE;
    return;
  }
  memcpy(b->area + b->length, text, n);
  b->length += n;
  b->area[b->length] = 0;
}

void TextAppend(TextBuilder* b, const char* text) {
  TextAppendN(b, text, text ? (DWORD)strlen(text) : 0);
}

void TextAppendDecimal(TextBuilder* b, int64_t value) {
  char digits[24];
  int n = 0;
  // Negating as unsigned also covers the lowest int64_t, whose magnitude has no signed form.
  uint64_t magnitude = value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
  do {
    digits[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) digits[n++] = '-';
  char text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  TextAppendN(b, text, (DWORD)n);
}

BOOL FindBetween(const char* from, const char* open, const char* close, const char** start,
                 DWORD* length, const char** next) {
  if (!from) return FALSE;
  const char* o = strstr(from, open);
  if (!o) return FALSE;
  const char* s = o + strlen(open);
  const char* c = strstr(s, close);
  if (!c) return FALSE;
  if (start) *start = s;
  // The length excludes both tags, and start is not terminated there.
  if (length) *length = (DWORD)(c - s);
  if (next) *next = c + strlen(close);
  return TRUE;
}

void CopyCut(char* out, DWORD outSize, const char* src, DWORD n) {
  if (!out || outSize == 0) return;
  if (n > outSize - 1) n = outSize - 1;
  memcpy(out, src, n);
  out[n] = 0;
}

void AppendCut(char* out, DWORD outSize, const char* src, DWORD n) {
  if (!out || outSize == 0) return;
  size_t have = strnlen(out, outSize);
  if (have >= outSize) {  // not terminated inside its area: make it so
    out[outSize - 1] = 0;
    return;
  }
  CopyCut(out + have, (DWORD)(outSize - have), src, n);
}
