# Run after libkrd418 is installed and after it is removed: the loader cache learns of it.
/sbin/ldconfig
