// The entry every program shares: arguments in UTF-8 and output byte for
// byte on every system. Each program defines programMain.
#pragma once

int programMain(int argc, char** argv);
