// vantel: the MIME header encoder the client runs on its header work file.
#include "tools/vantel/header_rewrite.h"

int main(int argc, char** argv) { return korvan::vantel::run_header_encoder(argc, argv); }
