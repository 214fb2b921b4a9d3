// A process that draws nothing with GL can keep the GL drivers out: WebKit still opens an EGL display in the
// window's process while it starts the page process, and Mesa's drivers bring LLVM with them, about 30 MB of
// memory and a few hundred milliseconds of loading on the interface thread.
#pragma once

namespace tz::platform {

// Makes EGL in this process find no driver. glvnd reads its list of drivers once, at the first EGL call: that
// call is made here with the list pointed at nothing, and the variable is then put back, so processes started
// later (the page process, which needs its EGL) see the machine's drivers. To be called before anything in
// the process uses EGL, while no other thread runs; nothing happens where libEGL is missing.
void keep_gl_drivers_out();

}  // namespace tz::platform
