#include "output/functions.h"

namespace voq::output {

// The command is written as it stands, without substitution: the program
// evaluated the expression before the environment saw it.
void Html(Call& call) {
  call.host.out.WriteLine(call.args.text_z(0));
  call.host.out.Flush();
  call.result.SetText("0");
}

}  // namespace voq::output
