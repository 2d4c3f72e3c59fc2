// The display driver's side of the module: the screen's device contexts and system palette,
// and the display modes the driver refuses.
#include "fixture.h"
#include "platform/gdi.h"

namespace {

class DisplaySide : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::ModuleConfig c;
    c.virtualTime = true;
    vm::Boot(c);
  }
};

TEST_F(DisplaySide, SystemPaletteThroughADeviceContext) {
  HDC dc = GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(vm::DeviceContextsInUse(), 1);
  PALETTEENTRY e[256] = {};
  EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 256, e), 256u);
  // The boot palette: a 6x6x6 colour cube, then greys.
  EXPECT_EQ(e[0].peRed | e[0].peGreen | e[0].peBlue, 0);
  EXPECT_EQ(e[215].peRed & e[215].peGreen & e[215].peBlue, 255);
  EXPECT_EQ(e[1].peBlue, 51);
  EXPECT_EQ(e[255].peRed, 255);
  EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 0, nullptr), 256u);

  std::vector<vm::PaletteColour> set = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  vm::SetSystemPalette(set, 250);
  PALETTEENTRY tail[10] = {};
  EXPECT_EQ(GetSystemPaletteEntries(dc, 250, 10, tail), 6u);  // clipped at the palette's end
  EXPECT_EQ(tail[1].peRed, 4);
  EXPECT_EQ(tail[1].peBlue, 6);
  EXPECT_EQ(GetSystemPaletteEntries(dc, 256, 1, tail), 0u);

  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
  EXPECT_EQ(ReleaseDC(nullptr, dc), 0);  // not in use any more
  EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 1, tail), 0u);
  EXPECT_EQ(vm::DeviceContextsInUse(), 0);
  // A fresh boot brings the boot palette back.
  vm::ModuleConfig c;
  vm::Boot(c);
  vm::PaletteColour grey = vm::SystemPalette()[251];
  EXPECT_NE(grey.red, 4);
  EXPECT_EQ(grey.red, grey.green);
  EXPECT_EQ(grey.green, grey.blue);
}

TEST_F(DisplaySide, ModesTheControllerCannotDriveAreRefused) {
  const struct {
    uint32_t width, height, code;
  } bad[] = {{0, 480, 4}, {640, 0, 4}, {1025, 480, 4}, {640, 480, 11}, {1024, 1024, 9}};
  for (const auto& b : bad) {
    SCOPED_TRACE(testing::Message() << b.width << "x" << b.height << " code " << b.code);
    vm::DisplayMode m;
    m.width = b.width;
    m.height = b.height;
    m.bppCode = b.code;
    EXPECT_FALSE(vm::SetUpDisplay(m).ok);
    EXPECT_EQ(vm::TakePanelPicture().width, 0u);  // the controller was not started
  }
  vm::DisplayMode qvga;
  qvga.width = 320;
  qvga.height = 240;
  qvga.bppCode = 9;
  vm::DisplaySetup d = vm::SetUpDisplay(qvga);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.lineBytes, 1280u);
  const uint32_t white = 0x00FFFFFFu;
  ASSERT_TRUE(vm::PhysWrite(d.frameBuffer + 1280 * 7 + 4 * 9, &white, 4));
  vm::PanelPicture p = vm::TakePanelPicture();
  ASSERT_EQ(p.width, 320u);
  EXPECT_EQ(p.At(9, 7), white);
  EXPECT_EQ(p.At(10, 7), 0u);
}

}  // namespace

namespace {

// The base plane at each depth the controller takes: pixel 5 of line 3 set, the rest 0.
TEST_F(DisplaySide, BasePlaneAtEveryDepth) {
  std::vector<vm::PaletteColour> pal(256);
  pal[1] = {10, 20, 30, 0};
  pal[3] = {40, 50, 60, 0};
  pal[0xA5] = {70, 80, 90, 0};
  vm::SetSystemPalette(pal);
  const struct {
    uint32_t code;
    std::vector<uint8_t> pixel;  // the bytes of pixel 5 (or of its byte, below 8 bits)
    uint32_t rgb;
  } cases[] = {
      {0, {0x20}, 0x0A141E},                 // 1 bit: pixel 5 is bit 5
      {1, {0x0C}, 0x28323C},                 // 2 bits: pixel 5 is bits 3:2 of byte 1
      {2, {0x10}, 0x0A141E},                 // 4 bits: bits 7:4 of byte 2
      {3, {0xA5}, 0x46505A},                 // 8 bits
      {4, {0x1F, 0xF8}, 0xFF00FF},           // RGB565
      {5, {0x3F, 0xF0, 0x03, 0}, 0xFF00FF},  // 18 bits in a word: R 63, G 0, B 63
      {6, {0x3F, 0xF0, 0x03}, 0xFF00FF},     // 18 bits packed in 3 bytes
      {9, {0x33, 0x22, 0x11, 0}, 0x112233},  // 24 bits in a word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    vm::DisplayMode m;
    m.width = 64;
    m.height = 8;
    m.bppCode = c.code;
    vm::DisplaySetup d = vm::SetUpDisplay(m);
    ASSERT_TRUE(d.ok);
    uint32_t bits = c.code <= 3 ? 1u << c.code : uint32_t(c.pixel.size()) * 8;
    uint32_t at = d.frameBuffer + 3 * d.lineBytes + 5 * bits / 8;
    ASSERT_TRUE(vm::PhysWrite(at, c.pixel.data(), uint32_t(c.pixel.size())));
    vm::AdvanceTime(d.frameNs);  // the palette came with the first frame
    vm::PanelPicture p = vm::TakePanelPicture();
    ASSERT_EQ(p.width, 64u);
    EXPECT_EQ(p.At(5, 3), c.rgb);
    EXPECT_EQ(p.At(4, 3), 0u);
    EXPECT_EQ(p.At(5, 2), 0u);
  }
}

}  // namespace
