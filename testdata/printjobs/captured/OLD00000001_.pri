PrinterName=old
RequestId=9
