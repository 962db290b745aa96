// QuorvexMain: the main program.
#include <windows.h>
#include <objbase.h>

#include "app/application.h"
#include "app/main_services.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  quorvex::app::QuorvexApplication app(quorvex::app::GetMainServices());
  const int code = app.Run();
  CoUninitialize();
  return code;
}
