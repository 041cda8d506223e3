// Compiled only to show the flags that the build gives a source file.
int probe() {
  return 0;
}
