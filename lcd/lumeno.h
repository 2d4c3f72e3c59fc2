// The LCD and overlay library: degraded display mode, the overlay blending factor and two
// overlay planes with single or double buffering, on the XScale LCD controller that the
// platform's display driver keeps running.
#ifndef KV_LCD_LUMENO_H
#define KV_LCD_LUMENO_H

#include "platform/types.h"

// The record applications pass to the overlay exports (96 bytes; in = set by the caller,
// out = written by the library).
struct OverlayConfig {
  DWORD lines;          // 0x00 in: displayed lines
  DWORD pixelsPerLine;  // 0x04 in
  DWORD xPos;           // 0x08 in: position on the panel
  DWORD yPos;           // 0x0C in
  DWORD format;         // 0x10 in: 0 RGB, 1 packed YCbCr 4:4:4, 2/3/4 planar 4:4:4, 4:2:2, 4:2:0
  DWORD reserved14;     // 0x14
  DWORD buf0Phys;       // 0x18 out: overlay 2 plane 0 (RGB or Y)
  DWORD buf0Virt;       // 0x1C out
  DWORD buf1Phys;       // 0x20 out: overlay 2 plane 1 (Cb)
  DWORD buf1Virt;       // 0x24 out
  DWORD buf2Phys;       // 0x28 out: overlay 2 plane 2 (Cr)
  DWORD buf2Virt;       // 0x2C out
  DWORD bppCode;        // 0x30 in: the controller's bits-per-pixel code
  DWORD reserved34;     // 0x34
  DWORD size0;          // 0x38 out: plane sizes in bytes
  DWORD size1;          // 0x3C out
  DWORD size2;          // 0x40 out
  DWORD lineStep;       // 0x44 in: source lines per displayed line, in sixteenths
  DWORD doubleBuffer;   // 0x48 in: non-zero: buffers A and B
  DWORD ov1BufPhys;     // 0x4C out: overlay 1 buffer to draw into
  DWORD ov1BufVirt;     // 0x50 out
  DWORD ov1BufSize;     // 0x54 out
  DWORD overlay;        // 0x58 in: 1 or 2
  DWORD current;        // 0x5C in/out: buffer the controller is to show, 0 = A, 1 = B
};
static_assert(sizeof(OverlayConfig) == 96, "OverlayConfig is 96 bytes");

// The LCD DMA frame descriptor, 16 bytes, 16-byte aligned, read by the controller.
struct FrameDescriptor {
  DWORD next;     // physical address of the next descriptor
  DWORD source;   // physical address of the data
  DWORD frameId;  // buffer number x 8
  DWORD command;  // bits 20:0 length in bytes, flags above
};
static_assert(sizeof(FrameDescriptor) == 16, "FrameDescriptor is 16 bytes");

KV_EXPORT DWORD LCDInit(void);
KV_EXPORT void LCDDeInit(void);
KV_EXPORT void LCDDegrade(DWORD on, DWORD colour);
KV_EXPORT void SetTransparencyFactor(DWORD factor);

KV_EXPORT DWORD Overlay_Setup(OverlayConfig* config);
KV_EXPORT DWORD Overlay_Enable(OverlayConfig* config);
KV_EXPORT void Overlay_Disable(OverlayConfig* config);
KV_EXPORT void Overlay_Flip(OverlayConfig* config);
KV_EXPORT void Overlay_GetBuffer(OverlayConfig* config);

#endif
