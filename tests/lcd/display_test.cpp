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
