import sys, os
print("guest", sys.argv, os.listdir("/sys/class/tty")[:5])
print(open("/sys/class/tty/console/active").read())
