// A loadable library without the plug-in entry, for the bench host's refusal.
extern "C" int not_a_plugin() {
  return 0;
}
