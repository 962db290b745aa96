// QuorvexMain: the main program.
#include <windows.h>
#include <objbase.h>

#include "app/application.h"
#include "app/main_services.h"
#include "app/viewer/peer_scope.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  quorvex::app::MainServices& services = quorvex::app::GetMainServices();
  // The one viewer comes before the application and goes after it.
  quorvex::InitPeerScopeInstance(services.viewerOptions ? services.viewerOptions() : quorvex::PeerScopeOptions{});
  int code = 0;
  {
    quorvex::app::QuorvexApplication app(services);
    code = app.Run();
  }
  quorvex::DestroyPeerScopeGlobal();
  CoUninitialize();
  return code;
}
